// The texts of a batch line: parameters, redirection, words and labels.
#include "runbat.h"

#include <algorithm>

namespace rost::runbat {

Text ExpandParameters(std::string_view text, const BatchFile& batch) {
  Text result;
  // A "%" and the byte after it are one, and the loop steps over the second.
  for (size_t k = 0; k < text.size(); ++k) {
    char c = text[k];
    char next = k + 1 < text.size() ? text[k + 1] : '\0';
    if (c == '%' && next == '%') {
      AppendText(result, "%");
      ++k;
    } else if (c == '%' && next >= '0' && next <= '9') {
      size_t number = static_cast<size_t>(next - '0');
      if (number == 0)
        AppendText(result, batch.name);
      else if (number <= batch.parameters.size())
        AppendText(result, batch.parameters[number - 1]);
      ++k;
    } else {
      AppendText(result, std::string_view(&text[k], 1));
    }
  }
  return result;
}

bool TakeRedirection(Text& text, Redirection& redirection) {
  for (size_t at = text.find('>'); at != Text::npos; at = text.find('>')) {
    bool append = text.compare(at, 2, ">>") == 0;
    // The target runs from the first byte after the blanks to the next blank or ">", or to the end.
    size_t from = std::min(text.find_first_not_of(kBlank, at + (append ? 2 : 1)), text.size());
    size_t end = std::min(text.find_first_of(" >", from), text.size());
    if (end == from) return false;
    redirection.append = append;
    redirection.target = text.substr(from, end - from);
    text = Concat({TrimTrailing(text.substr(0, at)), text.substr(end)});
  }
  return true;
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
  std::vector<Text> words = SplitWords(std::string_view(text).substr(1));
  return words.empty() ? Text() : UpperCase(words[0]);
}

}  // namespace rost::runbat
