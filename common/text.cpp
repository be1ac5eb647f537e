#include "text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "dospath.h"
#include "fatal.h"

namespace rost {

namespace {

// A to Z alone lower-cased: how the domain of a UTF-8 line is folded.
constexpr std::array<char, 256> MakeAsciiLowerCase() {
  std::array<char, 256> table{};
  for (int k = 0; k < 256; ++k) table[k] = static_cast<char>(k);
  for (int k = 'A'; k <= 'Z'; ++k) table[k] = static_cast<char>(k + 32);
  return table;
}
constexpr std::array<char, 256> kAsciiLowerCase = MakeAsciiLowerCase();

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
  constexpr uint64_t kEightBlanks = EachByte(kBlank);
  size_t end = text.size();
  for (; end >= kWordBytes; end -= kWordBytes)
    if (WordAt(text.data() + end - kWordBytes) != kEightBlanks) break;
  while (end > 0 && text[end - 1] == kBlank) --end;
  return end;
}

size_t StartWithoutLeadingBlanks(std::string_view text) {
  return std::min(text.find_first_not_of(kBlank), text.size());
}

constexpr unsigned char kUpperHalf = 0x80;  // the first byte of the upper half
static_assert(kHighBits == EachByte(kUpperHalf));

// Eight bytes all below 128, A to Z lower-cased: a byte's high bit is set where it
// is at least 'A', and above 'Z'; below 128 neither sum carries.
uint64_t AsciiLowerCaseWord(uint64_t word) {
  uint64_t fromA = word + (0x80 - 'A') * kEachByte;
  uint64_t aboveZ = word + (0x80 - 'Z' - 1) * kEachByte;
  uint64_t upper = fromA & ~aboveZ & kHighBits;
  return word | upper >> 2;  // 0x80 >> 2 is the 0x20 between the cases
}

// How many of eight bytes come before the first of 128 or above: 8 when none is.
size_t BytesBelowUpperHalf(const char* eightBytes) {
  uint64_t high = WordAt(eightBytes) & kHighBits;
  return high == 0 ? kWordBytes : FirstMarkedByte(high);
}

// Eight bytes from `from` to `to`, A to Z lower-cased; false, and nothing copied,
// when one of them is 128 or above.
bool CopyAsciiLowerCaseWord(const char* from, char* to) {
  uint64_t word = WordAt(from);
  if ((word & kHighBits) != 0) return false;
  PutWord(to, AsciiLowerCaseWord(word));
  return true;
}

// `text` to `out` by a table of lower case: eight bytes at a time while they are all
// below 128, where only A to Z change; a word with any byte of the upper half goes
// through the table, which tells what changes there.
char* CopyFolded(std::string_view text, char* out, const std::array<char, 256>& table) {
  const char* from = text.data();
  const char* end = from + text.size();
  for (; static_cast<size_t>(end - from) >= kWordBytes; from += kWordBytes, out += kWordBytes)
    if (!CopyAsciiLowerCaseWord(from, out))
      for (size_t k = 0; k < kWordBytes; ++k) out[k] = table[static_cast<unsigned char>(from[k])];
  for (; from < end; ++from) *out++ = table[static_cast<unsigned char>(*from)];
  return out;
}

// Copies `text` lower-cased as ASCII to `out` as far as its bytes are below 128;
// returns how many it copied: all of them, or a part before the first byte of 128
// or above. Eight bytes at a time, the last eight bytes of a text of eight or more
// taking the place of its tail, so that a domain of the usual length takes two
// words and no byte on its own.
size_t CopyAsciiLowerCase(std::string_view text, char* out) {
  const size_t size = text.size();
  if (size < kWordBytes) {
    for (size_t at = 0; at < size; ++at) {
      unsigned char byte = static_cast<unsigned char>(text[at]);
      if (byte >= kUpperHalf) return at;
      out[at] = kAsciiLowerCase[byte];
    }
    return size;
  }
  size_t at = 0;
  for (; at + kWordBytes <= size; at += kWordBytes)
    if (!CopyAsciiLowerCaseWord(text.data() + at, out + at)) return at;
  if (at < size && !CopyAsciiLowerCaseWord(text.data() + size - kWordBytes, out + size - kWordBytes)) return at;
  return size;
}

// The length of the well-formed UTF-8 sequence of two to four bytes that `bytes`
// begins with; 0 when it begins with none. The range of the second byte is what
// rules out overlong forms (after E0 and F0), surrogates (after ED) and code points
// beyond U+10FFFF (after F4).
size_t Utf8SequenceLength(std::string_view bytes) {
  unsigned char lead = static_cast<unsigned char>(bytes[0]);
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || bytes.size() < length) return 0;
  unsigned char lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  unsigned char second = static_cast<unsigned char>(bytes[1]);
  if (second < lowest || second > highest) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((static_cast<unsigned char>(bytes[k]) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

// ---- texts

char UpperCaseByte(char c) { return UpperCaseLetter(c); }

char* CopyLowerCase(std::string_view text, char* out) { return CopyFolded(text, out, kLetterCases.lower); }

// The ASCII of the line is stepped over eight bytes at a time.
bool IsUtf8Line(std::string_view line) {
  bool sequenceSeen = false;
  for (size_t at = 0; at < line.size();) {
    size_t ascii = line.size() - at >= kWordBytes ? BytesBelowUpperHalf(line.data() + at)
                                          : static_cast<unsigned char>(line[at]) < kUpperHalf;
    if (ascii > 0) {
      at += ascii;
      continue;
    }
    size_t length = Utf8SequenceLength(line.substr(at));
    if (length == 0) return false;
    sequenceSeen = true;
    at += length;
  }
  return sequenceSeen;
}

// Nearly every domain is ASCII: it is copied without a look at the line.
char* CopyLowerCase(std::string_view text, std::string_view line, char* out) {
  size_t ascii = CopyAsciiLowerCase(text, out);
  if (ascii == text.size()) return out + ascii;
  std::string_view rest = text.substr(ascii);
  if (IsUtf8Line(line)) return CopyFolded(rest, out + ascii, kAsciiLowerCase);
  return CopyLowerCase(rest, out + ascii);
}

Text UpperCase(std::string_view text) { return Folded(text, kLetterCases.upper); }

Text LowerCase(std::string_view text) { return Folded(text, kLetterCases.lower); }

Text TrimLeading(std::string_view text) { return Text(text.substr(StartWithoutLeadingBlanks(text))); }

Text TrimTrailing(std::string_view text) { return Text(text.substr(0, EndWithoutTrailingBlanks(text))); }

Text TrimBoth(std::string_view text) {
  std::string_view kept = text.substr(0, EndWithoutTrailingBlanks(text));
  return Text(kept.substr(StartWithoutLeadingBlanks(kept)));
}

bool UpperCaseStartsWith(std::string_view text, std::string_view key) {
  if (text.size() < key.size()) return false;
  for (size_t at = 0; at < key.size(); ++at)
    if (UpperCaseByte(text[at]) != key[at]) return false;
  return true;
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
