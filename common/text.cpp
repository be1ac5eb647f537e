#include "text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "dospath.h"
#include "fatal.h"

namespace rost {

namespace {

Text Folded(std::string_view text, const std::array<char, 256>& table) {
  Text result(text);
  for (char& c : result) c = table[static_cast<unsigned char>(c)];
  return result;
}

void CheckLength(size_t length, const char* where) {
  if (length > static_cast<size_t>(kMaxTextLength)) FatalError(Error::kTextTooLong, where);
}

// Lines (and records blank-filled to a width) may end in long runs of blanks:
// they are skipped a word of eight bytes at a time.
size_t EndWithoutTrailingBlanks(std::string_view text) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020;
  static_assert(kBlank == 0x20);
  size_t end = text.size();
  for (; end >= 8; end -= 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + end - 8, 8);
    if (word != kEightBlanks) break;
  }
  while (end > 0 && text[end - 1] == kBlank) --end;
  return end;
}

size_t StartWithoutLeadingBlanks(std::string_view text) {
  return std::min(text.find_first_not_of(kBlank), text.size());
}

}  // namespace

// ---- texts

int Length(std::string_view text) { return static_cast<int>(text.size()); }

char UpperCaseByte(char c) { return UpperCaseLetter(c); }

// Domains are lower-cased once for every address read: eight bytes at a time
// while they are all below 128, where only A to Z change; a word with any byte of
// the upper half goes through the table, which also knows the letter pairs there.
char* CopyLowerCase(std::string_view text, char* out) {
  constexpr uint64_t kEach = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x80 * kEach;
  const char* from = text.data();
  const char* end = from + text.size();
  for (; end - from >= 8; from += 8, out += 8) {
    uint64_t word;
    std::memcpy(&word, from, 8);
    if ((word & kHighBits) == 0) {
      // A byte's high bit: at least 'A', and above 'Z'; below 128 neither sum carries.
      uint64_t fromA = word + (0x80 - 'A') * kEach;
      uint64_t aboveZ = word + (0x80 - 'Z' - 1) * kEach;
      uint64_t upper = fromA & ~aboveZ & kHighBits;
      word |= upper >> 2;  // 0x80 >> 2 is the 0x20 between the cases
      std::memcpy(out, &word, 8);
    } else {
      for (int k = 0; k < 8; ++k) out[k] = LowerCaseLetter(from[k]);
    }
  }
  for (; from < end; ++from) *out++ = LowerCaseLetter(*from);
  return out;
}

Text UpperCase(std::string_view text) { return Folded(text, kLetterCases.upper); }

Text LowerCase(std::string_view text) { return Folded(text, kLetterCases.lower); }

Text TrimLeading(std::string_view text) { return Text(text.substr(StartWithoutLeadingBlanks(text))); }

Text TrimTrailing(std::string_view text) { return Text(text.substr(0, EndWithoutTrailingBlanks(text))); }

Text TrimBoth(std::string_view text) {
  std::string_view kept = text.substr(0, EndWithoutTrailingBlanks(text));
  return Text(kept.substr(StartWithoutLeadingBlanks(kept)));
}

Text LeftPart(std::string_view text, int count) {
  if (count < 0) FatalError(Error::kBadValue, "LeftPart");
  return Text(text.substr(0, static_cast<size_t>(count)));
}

Text RightPart(std::string_view text, int count) {
  if (count < 0) FatalError(Error::kBadValue, "RightPart");
  return Text(text.substr(text.size() - std::min(static_cast<size_t>(count), text.size())));
}

Text TailFrom(std::string_view text, int start) {
  if (start < 1) FatalError(Error::kBadValue, "TailFrom");
  // A start past the end gives an empty text.
  return Text(text.substr(std::min(static_cast<size_t>(start - 1), text.size())));
}

Text MidPart(std::string_view text, int start, int count) {
  if (start < 1 || count < 0) FatalError(Error::kBadValue, "MidPart");
  return Text(text.substr(std::min(static_cast<size_t>(start - 1), text.size()), static_cast<size_t>(count)));
}

int FindText(int start, std::string_view text, std::string_view find) {
  if (start < 1) FatalError(Error::kBadValue, "FindText");
  if (text.empty() || static_cast<size_t>(start) > text.size()) return 0;
  if (find.empty()) return start;
  size_t at = text.find(find, static_cast<size_t>(start - 1));
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

Text Blanks(int count) {
  if (count < 0) FatalError(Error::kBadValue, "Blanks");
  CheckLength(static_cast<size_t>(count), "Blanks");
  return Text(static_cast<size_t>(count), kBlank);
}

Text CharText(std::initializer_list<int> values) {
  Text result;
  for (int value : values) {
    if (value < 0 || value > 255) FatalError(Error::kBadValue, "CharText");
    result += static_cast<char>(value);
  }
  return result;
}

// The sign and the digits go straight into one buffer: building the text from two
// strings made GCC's optimiser report overlapping copies that cannot happen.
Text NumberText(int32_t value) {
  char digits[16];
  digits[0] = value < 0 ? '-' : ' ';
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  char* end = std::to_chars(digits + 1, digits + sizeof digits, magnitude).ptr;
  return Text(digits, end);
}

void TranslateChars(Text& text, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) FatalError(Error::kBadValue, "TranslateChars");
  for (char& c : text) {
    size_t at = from.find(c);
    if (at != std::string_view::npos) c = to[at];
  }
}

Text VisibleText(std::string_view text) {
  constexpr unsigned char kDelete = 127;
  Text visible;
  visible.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != kDelete) {
      visible += c;
    } else {
      visible += '^';
      visible += byte == kDelete ? '?' : static_cast<char>(byte + 64);
    }
  }
  return visible;
}

Text Concat(std::initializer_list<std::string_view> parts) {
  size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  CheckLength(total, "Concat");
  Text result;
  result.reserve(total);
  for (std::string_view part : parts) result.append(part);
  return result;
}

void AppendText(Text& text, std::string_view more) {
  CheckLength(text.size() + more.size(), "Concat");
  text.append(more);
}

}  // namespace rost
