// Texts: pure operations on byte strings.
//
// A text is a byte string of 0 to kMaxTextLength bytes in code page 437; nothing
// here converts a character set. Positions count from 0, as in std::string_view,
// whose own substr and find are the operations on parts; only byte 32 is a blank.
// Every failure ends the run through FatalError (fatal.h) with its error number of
// errors.h: 5 for an impossible count or value, 15 for a text that would
// grow beyond kMaxTextLength.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "words.h"

namespace rost {

using Text = std::string;

constexpr int kMaxTextLength = 32750;
constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kCtrlZ = 26;
constexpr char kBlank = ' ';

// ---- texts
Text UpperCase(std::string_view text);
Text LowerCase(std::string_view text);
Text TrimLeading(std::string_view text);
Text TrimTrailing(std::string_view text);
Text TrimBoth(std::string_view text);
// Whether `text` upper-cased (UpperCase) begins with `key`: how a key at the start
// of a line is matched in any letter case.
bool UpperCaseStartsWith(std::string_view text, std::string_view key);
Text Blanks(int count);
Text CharText(std::initializer_list<int> values);
Text NumberText(int32_t value);
void TranslateChars(Text& text, std::string_view from, std::string_view to);
// A text as a message shows it: each control byte becomes a caret and a printable
// byte (ESC "^[", byte b below 32 "^" and b + 64, 127 "^?"), so that no name read
// from a file or typed can drive the terminal or the log's reader. Never fails: the
// fatal error report uses it; the result may be twice as long as the text.
Text VisibleText(std::string_view text);

// Concatenation, bounded by kMaxTextLength (error 15).
Text Concat(std::initializer_list<std::string_view> parts);
void AppendText(Text& text, std::string_view more);

// One byte upper-cased by the letter case of names (dospath.h), which texts share.
char UpperCaseByte(char c);
// Writes `text` lower-cased (LowerCase) to `out`, which has room for it; returns
// the end.
char* CopyLowerCase(std::string_view text, char* out);

// Member files may hold UTF-8 as well: a line is read as UTF-8 when each of its
// bytes of 128 and above is part of a well-formed UTF-8 sequence (no overlong form,
// no surrogate, nothing beyond U+10FFFF, none cut short) and it holds at least one
// such sequence. Every other line, pure ASCII included, is code page 437.
bool IsUtf8Line(std::string_view line);
// CopyLowerCase of `text`, a part of `line`, by the line's character set: in a
// UTF-8 line only A to Z change, so that no byte of a character of several bytes
// becomes another. The line is looked at only when `text` holds a byte of 128 or
// above.
char* CopyLowerCase(std::string_view text, std::string_view line, char* out);

// -1, 0 or 1, in byte order. The sort compares records hundreds of millions of
// times: eight bytes at a time, read as one number whose order is the order of
// its bytes.
inline int CompareText(std::string_view left, std::string_view right) {
  size_t common = left.size() < right.size() ? left.size() : right.size();
  size_t at = 0;
  for (; at + kWordBytes <= common; at += kWordBytes) {
    uint64_t a = WordAt(left.data() + at), b = WordAt(right.data() + at);
    if (a == b) continue;
    return InByteOrder(a) < InByteOrder(b) ? -1 : 1;
  }
  for (; at < common; ++at) {
    unsigned char a = static_cast<unsigned char>(left[at]), b = static_cast<unsigned char>(right[at]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace rost
