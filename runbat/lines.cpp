// The texts of a batch line: parameters, redirection, words and labels.
#include "runbat.h"

namespace rost::runbat {

Text ExpandParameters(std::string_view text, const BatchFile& batch) {
  Text result;
  size_t k = 0;
  while (k < text.size()) {
    char c = text[k];
    char next = k + 1 < text.size() ? text[k + 1] : '\0';
    if (c == '%' && next == '%') {
      AppendText(result, "%");
      k += 2;
    } else if (c == '%' && next >= '0' && next <= '9') {
      size_t number = static_cast<size_t>(next - '0');
      if (number == 0)
        AppendText(result, batch.name);
      else if (number <= batch.parameters.size())
        AppendText(result, batch.parameters[number - 1]);
      k += 2;
    } else {
      AppendText(result, std::string_view(&text[k], 1));
      ++k;
    }
  }
  return result;
}

bool TakeRedirection(Text& text, Redirection& redirection) {
  for (;;) {
    size_t at = text.find('>');
    if (at == Text::npos) return true;
    size_t from = at + 1;
    bool append = from < text.size() && text[from] == '>';
    if (append) ++from;
    while (from < text.size() && text[from] == kBlank) ++from;
    size_t end = from;
    while (end < text.size() && text[end] != kBlank && text[end] != '>') ++end;
    if (end == from) return false;
    redirection.append = append;
    redirection.target = text.substr(from, end - from);
    text = Concat({TrimTrailing(text.substr(0, at)), text.substr(end)});
  }
}

std::vector<Text> SplitWords(std::string_view text) {
  std::vector<Text> words;
  size_t start = text.find_first_not_of(kBlank);
  while (start != std::string_view::npos) {
    size_t end = text.find(kBlank, start);
    words.emplace_back(text.substr(start, end - start));
    start = text.find_first_not_of(kBlank, end);
  }
  return words;
}

std::vector<Text> SplitAt(std::string_view text, char separator) {
  std::vector<Text> parts;
  // After the last separator, substr takes the rest of the text.
  for (size_t start = 0, end = 0; end != std::string_view::npos; start = end + 1) {
    end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
  }
  return parts;
}

std::vector<Text> SplitTail(std::string_view tail) {
  Text rest = TrimLeading(tail);
  if (rest.empty()) return {};
  return SplitAt(rest, kBlank);
}

Text LabelOf(std::string_view line) {
  Text text = TrimLeading(line);
  if (text.empty() || text[0] != ':') return Text();
  std::vector<Text> words = SplitWords(TailFrom(text, 2));
  return words.empty() ? Text() : UpperCase(words[0]);
}

}  // namespace rost::runbat
