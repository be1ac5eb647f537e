// The text operations and the line reader.
#include "text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "support/tool_run.h"
#include "support/unit_drive.h"

namespace rost {
namespace {

using testing::DetachFromTerminal;
using testing::UnitDirectory;

// Line reading and writing go through blocks of this size.
constexpr size_t kBlock = 256 * 1024;

// Builds a text from byte values, as a literal turned into a string would end at its first NUL.
// Unlike CharText it checks no range, and it does not use the code under test, so results can be
// compared with it.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

// ---- the line reader

struct LineCase {
  const char* name;
  // A string and not a char pointer, as some cases contain NUL bytes.
  std::string bytes;
  std::vector<std::string> lines;
};

// Writes the bytes to a file and reads it to its end as a tool would. The end test comes before
// each read, because ReadLine with nothing left ends the run with error 62; an empty file
// therefore gives an empty list.
std::vector<std::string> ReadAllLines(const UnitDirectory& dir, const std::string& bytes) {
  Disk files{testing::UnitHost()};
  dir.Write("IN.TXT", bytes);
  File file = OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input);
  std::vector<std::string> lines;
  while (!AtEndOfFile(file)) lines.push_back(ReadLine(file));
  // Closed before the next case writes the same file name again.
  CloseFile(file);
  return lines;
}

// Whole lines of 100 bytes that fill the first block up to its last 44 bytes.
constexpr size_t kFillerLines = kBlock / 100;
// 98 bytes and the CR LF make the 100 that kFillerLines divides by; a change of one needs the
// other.
const std::string kFillerLine(98, 'y');

// 262144 / 100 gives 2621 lines, so the result is 262100 bytes long and the block has 44 left.
std::string Filler() {
  std::string bytes;
  for (size_t k = 0; k < kFillerLines; ++k) bytes += kFillerLine + "\r\n";
  return bytes;
}

// A case whose bytes start with the filler, so that `rest` meets the block boundary.
LineCase AtBlockEnd(const char* name, const std::string& rest, std::vector<std::string> lines) {
  // The filler's own 2621 lines are expected too, so a line lost or split before the boundary also
  // fails the case.
  std::vector<std::string> all(kFillerLines, kFillerLine);
  all.insert(all.end(), lines.begin(), lines.end());
  return {name, Filler() + rest, all};
}

TEST(ReadLine, GivesTheLinesOfTheBytes) {
  // Exactly at the limit, which must still be read; one byte more is the error 15 of the death
  // tests below.
  const std::string longLine(kMaxTextLength, 'x');
  // 262144 - 262100 = 44.
  const size_t tail = kBlock - kFillerLines * 100;  // bytes of the first block after the filler
  // 43 bytes, so that the CR is byte 44 of the tail and whatever follows it is the first byte of
  // the second block.
  const std::string beforeCr(tail - 1, 'a');        // its CR is the last byte of the first block
  // A CR ends a line and takes an LF right after it along; an LF elsewhere is data. So "a\r\r\nb"
  // holds an empty line between the two CRs, while "a\n\rb" starts with the line "a\n". Byte 26
  // ends the data wherever it stands, also in the middle of a line. The block cases place these
  // decisions on the boundary: with 41 bytes, CR LF and CR, the second CR is the last byte of the
  // first block and its LF the first of the next.
  const LineCase cases[] = {
      {"crlf ends", "a\r\nb\r\n", {"a", "b"}},
      {"cr cr lf", "a\r\r\nb", {"a", "", "b"}},
      {"lf alone is a byte of the line", "a\nb\n", {"a\nb\n"}},
      {"lf then cr", "a\n\rb", {"a\n", "b"}},
      {"ctrl-z ends the data", Bytes({'a', 26, 'b', 13, 10}), {"a"}},
      {"empty file", "", {}},
      {"ctrl-z first", Bytes({26, 'a', 13, 10}), {}},
      {"cr alone ends a line", "a\rb\r", {"a", "b"}},
      {"last line without line end", "a\r\nb", {"a", "b"}},
      {"blank lines", "\r\n\r\n", {"", ""}},
      {"ctrl-z after a line end", Bytes({'a', 13, 10, 26, 13, 10}), {"a"}},
      {"nul and tab are ordinary", Bytes({0, 9, 'z', 13, 10}), {Bytes({0, 9, 'z'})}},
      {"high bytes unchanged", Bytes({0x84, 0xFF, 13, 10}), {Bytes({0x84, 0xFF})}},
      {"line of the maximum length", longLine + "\r\nb", {longLine, "b"}},
      AtBlockEnd("cr lf across two blocks", beforeCr + "\r\nb\r\n", {beforeCr, "b"}),
      AtBlockEnd("cr at block end, no lf", beforeCr + "\rb", {beforeCr, "b"}),
      AtBlockEnd("cr at block end, cr next", beforeCr + "\r\r\n", {beforeCr, ""}),
      AtBlockEnd("empty line across two blocks", std::string(tail - 3, 'a') + "\r\n\r\nb",
                 {std::string(tail - 3, 'a'), "", "b"}),
      AtBlockEnd("line across two blocks", std::string(20000, 'r') + "\r\n", {std::string(20000, 'r')}),
      AtBlockEnd("maximum line across two blocks", longLine, {longLine}),
      AtBlockEnd("ctrl-z at the start of a block", std::string(tail - 2, 'a') + "\r\n" + Bytes({26, 'b'}),
                 {std::string(tail - 2, 'a')}),
      AtBlockEnd("ctrl-z at the start of a block ends a line", beforeCr + "c" + Bytes({26, 'b'}),
                 {beforeCr + "c"}),
  };
  UnitDirectory dir;
  // The name tells which case failed, as the lists of the block cases run to more than 2600 lines.
  for (const LineCase& c : cases) EXPECT_EQ(ReadAllLines(dir, c.bytes), c.lines) << c.name;
}

// AtEndOfFile has to look at the data itself, as no ReadLine has loaded anything yet. A leading
// byte 26 counts as the end, whether or not bytes follow it.
TEST(ReadLine, EndTestBeforeTheFirstRead) {
  Disk files{testing::UnitHost()};
  UnitDirectory dir;
  for (const std::string& bytes : {std::string(), Bytes({26}), Bytes({26, 'a'})}) {
    dir.Write("IN.TXT", bytes);
    File file = OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input);
    EXPECT_TRUE(AtEndOfFile(file));
    CloseFile(file);
  }
}

TEST(ReadLineDeathTest, LineOverTheLimitIsError15) {
  Disk files{testing::UnitHost()};
  UnitDirectory dir;
  // The second line has 32751 bytes; the short first one shows that reading works until the limit
  // is passed.
  dir.Write("IN.TXT", "a\r\n" + std::string(kMaxTextLength + 1, 'x') + "\r\n");
  // The block runs in a child process, so the exit of the fatal error does not end the test
  // program. DetachFromTerminal comes first because the report must go to standard error, which is
  // what the pattern is matched against.
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        File file = OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input);
        ReadLine(file);
        ReadLine(file);
      },
      ::testing::ExitedWithCode(1), "\r\nError 15 in ReadLine");
}

TEST(ReadLineDeathTest, LineOverTheLimitAcrossBlocksIsError15) {
  Disk files{testing::UnitHost()};
  UnitDirectory dir;
  // The line starts 44 bytes before the end of the first block, no line end at all.
  dir.Write("IN.TXT", Filler() + std::string(kMaxTextLength + 1, 'x'));
  // The loop makes 2622 calls: 2621 for the filler and one for the long line. That line has 44
  // bytes in the first block and 32707 in the second, each below the limit, so the length has to
  // be checked for the joined line.
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        File file = OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input);
        for (size_t k = 0; k <= kFillerLines; ++k) ReadLine(file);
      },
      ::testing::ExitedWithCode(1), "Error 15 in ReadLine");
}

// Byte 26 ends the line "a", which the first call returns; the 'b' after it is no longer data, so
// the second call has nothing to give.
TEST(ReadLineDeathTest, NoLineLeftIsError62) {
  Disk files{testing::UnitHost()};
  UnitDirectory dir;
  dir.Write("IN.TXT", Bytes({'a', 26, 'b'}));
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        File file = OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input);
        ReadLine(file);
        ReadLine(file);
      },
      ::testing::ExitedWithCode(1), "Error 62 in ReadLine");
}

TEST(WriteText, WritesExactlyTheBytes) {
  Disk files{testing::UnitHost()};
  UnitDirectory dir;
  File file = OpenFile(files, dir.Dos("OUT.TXT"), OpenMode::Output);
  std::string expected;
  // Small pieces, a piece larger than a block, and pieces that fill a block exactly.
  for (const std::string& piece : {std::string("a"), std::string(kBlock + 7, 'b'), std::string(kBlock - 3, 'c'),
                                   std::string("dd"), std::string(1, 'e'), Bytes({26, 0, 0xFF})}) {
    // The last piece holds 26, 0 and 0xFF, which must be written as they are. ReadLine would stop
    // at the 26, so the file is compared as raw bytes.
    WriteText(file, piece);
    WriteLineEnd(file);
    expected += piece + "\r\n";
  }
  // Output is gathered in blocks, so the file is complete for the comparison only after it is
  // closed.
  CloseFile(file);
  EXPECT_EQ(dir.Read("OUT.TXT"), expected);
}

// ---- text operations

TEST(CompareText, ByteOrder) {
  struct Case {
    std::string left, right;
    // The exact result is compared, not just its sign.
    int order;
  };
  // Bytes count as unsigned, so 0x82 comes after 'z', and a text that is the start of another
  // comes before it. In the word comparison the first byte must weigh most: for 1,0,0,0,0,0,0,0
  // against 0,0,0,0,0,0,0,1 a little-endian number compared without the byte swap would give -1
  // instead of 1. The "example.com@" pairs agree in their first eight bytes and differ in the
  // seven that are compared singly.
  const Case cases[] = {
      {"", "", 0},        {"a", "a", 0},       {"ab", "abc", -1},         {"abc", "ab", 1},
      {"", "a", -1},      {"B", "a", -1},      {Bytes({0x82}), "z", 1},   {"z", Bytes({0x82}), -1},
      {Bytes({0}), "", 1}, {Bytes({0}), Bytes({1}), -1}, {"a ", "a@", -1}, {Bytes({0xFF}), Bytes({0x80}), 1},
      // texts of eight bytes and more are compared a word at a time
      {"example.com@ann", "example.com@bob", -1}, {"example.com@bob", "example.com@ann", 1},
      {"abcdefgh", "abcdefgh", 0}, {"abcdefghijklmnop", "abcdefghijklmnopq", -1},
      {"abcdefgh" + Bytes({0x82}), "abcdefghz", 1}, {"abcd" + Bytes({0x82}) + "fgh", "abcdzfgh", 1},
      {"abcdefgA", "abcdefga", -1}, {"Abcdefgh", "abcdefgA", -1}, {Bytes({1, 0, 0, 0, 0, 0, 0, 0}), Bytes({0, 0, 0, 0, 0, 0, 0, 1}), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareText(c.left, c.right), c.order) << c.left << " vs " << c.right;
}

TEST(CaseFolding, LetterPairsOnly) {
  EXPECT_EQ(UpperCase(Bytes({0x84, 0x94, 0x81})), Bytes({0x8E, 0x99, 0x9A}));
  // These two bytes lie beside 0x82, 0x84 and 0x86, which have an upper case, but are in no pair
  // of the table themselves.
  EXPECT_EQ(UpperCase(Bytes({0x83, 0x85})), Bytes({0x83, 0x85}));
  EXPECT_EQ(LowerCase(Bytes({0x90})), Bytes({0x82}));
  // '@' and '[' stand directly around A to Z, '`' and '{' around a to z, so a range that is one
  // too wide shows up here.
  EXPECT_EQ(UpperCase("Info@Example.COM az{`@["), "INFO@EXAMPLE.COM AZ{`@[");
  EXPECT_EQ(LowerCase("Info@Example.COM AZ{`@["), "info@example.com az{`@[");
  // Every byte: the seven code page 437 pairs and A-Z map, nothing else does.
  const int pairs[][2] = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
                          {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}};
  for (int b = 0; b < 256; ++b) {
    int upper = b >= 'a' && b <= 'z' ? b - 32 : b;
    int lower = b >= 'A' && b <= 'Z' ? b + 32 : b;
    // Each pair is upper case, then lower case: 0x82 is expected to become 0x90 in upper case and
    // to stay 0x82 in lower case. The table is written out again here, so a change to the one in
    // text.cpp fails the test.
    for (const auto& pair : pairs) {
      if (b == pair[1]) upper = pair[0];
      if (b == pair[0]) lower = pair[1];
    }
    EXPECT_EQ(UpperCase(Bytes({b})), Bytes({upper})) << b;
    EXPECT_EQ(LowerCase(Bytes({b})), Bytes({lower})) << b;
  }
}

// Lower-casing a key goes eight bytes at a time: every byte, at every place of a
// word and of the tail, beside words with and without bytes of the upper half.
TEST(CaseFolding, CopyLowerCaseEqualsTheTableAtEveryPlace) {
  for (int b = 0; b < 256; ++b) {
    // Both fillers are 16 bytes, two words. The first has no byte above 127, so its words take the
    // arithmetic path unless b itself is in the upper half; each word of the second has such bytes
    // to send it through the table.
    for (std::string_view filler : {"Zz@[`{AaMm-.09Qq", "Zz\x90Y\x80@aB\xA5xYz\x99\x9Aq."}) {
      for (size_t at = 0; at < filler.size(); ++at) {
        Text text(filler);
        text[at] = static_cast<char>(b);
        // Cutting right after the byte moves it into the tail or to the end of a word: place 10
        // gives length 11, one word and a tail of three with the byte last. The full length has
        // two words and no tail.
        for (size_t length : {at + 1, text.size()}) {
          std::string_view part(text.data(), length);
          // Sized beforehand, as CopyLowerCase writes into the room it is given and does not grow
          // the text.
          Text copied(length, '\0');
          char* end = CopyLowerCase(part, copied.data());
          ASSERT_EQ(end, copied.data() + length);
          // LowerCase goes through the table byte by byte, so it serves as the reference for the
          // word path.
          EXPECT_EQ(copied, LowerCase(part)) << b << " at " << at;
        }
      }
    }
  }
}

TEST(CharacterSet, Utf8LineWhenEveryByteOfTheUpperHalfIsWellFormed) {
  struct Case {
    const char* name;
    std::string line;
    bool utf8;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"ASCII", "Info@Example.COM", false},
      {"two bytes, lowest", "a@\xC2\x80", true},
      {"two bytes, highest", "\xDF\xBF", true},
      {"three bytes, lowest", "\xE0\xA0\x80", true},
      {"just below the surrogates", "\xED\x9F\xBF", true},
      {"just above the surrogates", "\xEE\x80\x80", true},
      {"three bytes, highest", "\xEF\xBF\xBF", true},
      {"four bytes, lowest", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"Cyrillic, Greek and Latin-extended capitals", "Ďan@КИНО.ΚΑΛΗ.example", true},
      {"overlong, two bytes", "\xC0\x80", false},
      {"overlong, C1", "\xC1\xBF", false},
      {"overlong, three bytes", "\xE0\x9F\xBF", false},
      {"overlong, four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "a@\xFF", false},
      {"continuation byte alone", "\x80", false},
      {"code page 437 capital", "x@\x9A" "BER.test", false},
      {"cut short by the end", "a@\xE2\x82", false},
      {"cut short by an ASCII byte", "\xE2\x82" "a", false},
      {"one continuation byte too many", "\xC3\xA4\xA4", false},
      {"one byte that is no UTF-8 makes the whole line code page 437", "Ďan@КИНО\x9A", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUtf8Line(c.line), c.utf8) << c.name;
}

// Characters whose later bytes are code page 437 capitals (9A, 8E, 90 and 80), at
// every place of every length of a text, so that they fall in a word, across two,
// in the last eight bytes and in a text shorter than a word.
TEST(CaseFolding, CopyLowerCaseKeepsTheCharactersOfAUtf8Line) {
  const std::string filler = "ZzAa@[`{MmQq-.09Yy";
  for (std::string character : {"К", "Ď", "\xE2\x80\x90", "\xF0\x9F\x98\x80"}) {
    for (size_t at = 0; at <= filler.size(); ++at) {
      const Text text = filler.substr(0, at) + character + filler.substr(at);
      for (size_t length = 0; length <= text.size(); ++length) {
        std::string_view part(text.data(), length);
        Text asciiFolded(part);
        for (char& c : asciiFolded)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        Text copied(length, '\0');
        ASSERT_EQ(CopyLowerCase(part, text, copied.data()), copied.data() + length);
        EXPECT_EQ(copied, asciiFolded) << character << " at " << at << ", length " << length;
        // The same part of a line that also holds a byte that is no UTF-8.
        const Text codePageLine = text + "\x9A";
        ASSERT_EQ(CopyLowerCase(part, codePageLine, copied.data()), copied.data() + length);
        EXPECT_EQ(copied, LowerCase(part)) << character << " at " << at << ", length " << length;
      }
    }
  }
}

TEST(TextParts, Table) {
  struct Case {
    const char* name;
    std::string got, expected;
  };
  const Case cases[] = {
      {"trim leading keeps tab", TrimLeading("\t x"), "\t x"},
      {"trim leading", TrimLeading("  x "), "x "},
      {"trim trailing", TrimTrailing("x  "), "x"},
      {"trim trailing keeps tab", TrimTrailing(" x\t"), " x\t"},
      {"trim blanks only", TrimBoth("   "), ""},
      {"trim both", TrimBoth("  a b  "), "a b"},
      {"blanks 0", Blanks(0), ""},
      {"blanks 3", Blanks(3), "   "},
      {"char text", CharText({13, 10}), "\r\n"},
      {"char text 0 and 255", CharText({0, 255}), Bytes({0, 255})},
      {"number 0", NumberText(0), " 0"},
      {"number 1234", NumberText(1234), " 1234"},
      {"number -5", NumberText(-5), "-5"},
      {"number max", NumberText(2147483647), " 2147483647"},
      {"number min", NumberText(-2147483647 - 1), "-2147483648"},
      {"concat", Concat({"ab", "", "c"}), "abc"},
      {"concat to the limit", Concat({std::string(kMaxTextLength - 1, 'a'), "b"}).substr(kMaxTextLength - 2), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(Blanks(kMaxTextLength).size(), static_cast<size_t>(kMaxTextLength));
}

TEST(UpperCaseStartsWith, Table) {
  struct Case {
    std::string text, key;
    bool expected;
  };
  const Case cases[] = {
      {"list a.lst", "LIST ", true},      {"LIST", "LIST ", false},        {"List\tA", "LIST ", false},
      {"+errors-to:=x", "+ERRORS-TO:=", true}, {"+ERRORS-TO=", "+ERRORS-TO:=", false}, {" LIST A", "LIST ", false},
      {"\x84x", "\x8EX", true},          {"\x8Ex", "\x84X", false},       {"", "", true},
      {"ab", "ab", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperCaseStartsWith(c.text, c.key), c.expected) << "'" << c.text << "' '" << c.key << "'";
}

TEST(TranslateChars, InPlace) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"C:/LISTS/A.LST", "/", "\\", "C:\\LISTS\\A.LST"},
      {"abc", "", "", "abc"},
      {"", "a", "b", ""},
      {"abcab", "ab", "ba", "bacba"},     // replaced bytes are not looked at again
      {"aaa", "aa", "xy", "xxx"},          // the first occurrence in the from-set counts
  };
  for (const Case& c : cases) {
    // A copy, as TranslateChars changes its argument and the cases are const.
    std::string text = c.text;
    TranslateChars(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(VisibleText, ControlBytesInCaretForm) {
  struct Case {
    std::string text, expected;
  };
  // The shown character is the byte plus 64: 27 gives '[' (91), 0 gives '@' and 31 gives '_'. 127
  // is outside that rule and gets '?'. Bytes from 128 up pass unchanged.
  const Case cases[] = {
      {"C:\\LISTS\\A.LST", "C:\\LISTS\\A.LST"},
      {"", ""},
      {Bytes({27, ']', '0', ';', 'x', 7}), "^[]0;x^G"},  // a window title set and rung in
      {Bytes({27, '[', '2', 'J'}), "^[[2J"},
      {Bytes({0, 1, 9, 10, 13, 26, 31}), "^@^A^I^J^M^Z^_"},
      {Bytes({'a', 127, 'b'}), "a^?b"},
      {Bytes({' ', '~', 128, 0x9B, 255}), Bytes({' ', '~', 128, 0x9B, 255})},  // code page 437 letters and signs
      {"^[ stays ^[", "^[ stays ^["},  // shown twice, a text shows the same
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleText(c.text), c.expected) << c.expected;
  // Twice the longest text: the fatal error report may show any name it was given.
  std::string escapes(kMaxTextLength, '\x1b');
  // 65500 bytes, more than kMaxTextLength, so VisibleText cannot be built on Concat or AppendText:
  // their length check would end the run with error 15.
  EXPECT_EQ(VisibleText(escapes).size(), 2u * kMaxTextLength);
}

TEST(TextDeathTest, ImpossibleValuesAndOverlongResults) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* report;
  };
  const Case cases[] = {
      {"blanks negative", [] { Blanks(-1); }, "Error 5 in Blanks"},
      {"blanks over the limit", [] { Blanks(kMaxTextLength + 1); }, "Error 15 in Blanks"},
      {"char text 256", [] { CharText({65, 256}); }, "Error 5 in CharText"},
      {"translate sets differ", [] {
         std::string t = "a";
         TranslateChars(t, "ab", "c");
       }, "Error 5 in TranslateChars"},
      {"concatenation of 32751", [] { Concat({std::string(kMaxTextLength, 'a'), "b"}); }, "Error 15 in Concat"},
      {"append of 32751", [] {
         std::string t(kMaxTextLength - 1, 'a');
         AppendText(t, "bc");
       }, "Error 15 in Concat"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          DetachFromTerminal();
          c.call();
        },
        ::testing::ExitedWithCode(1), std::string("^\r\n") + c.report)
        << c.name;
  }
}

// The $ at the end of the pattern checks that no line end follows, and the 61 is the number
// printed for kDiskFull.
TEST(ConsoleDeathTest, FatalReportIsOneLineOnTheScreen) {
  // Without a terminal the screen output is standard error: a line end, the report, no line end after it.
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        FatalError(Error::kDiskFull, "WriteText C:ROSTRIM.TMP");
      },
      ::testing::ExitedWithCode(1), "^\r\nError 61 in WriteText C:ROSTRIM\\.TMP$");
}

// 70 + 9 = 79 bytes stay on the first line; 20 more would make 99, so the pattern has its line end
// before the c's. The child ends itself with status 0, which tells this run from one ended by a
// fatal error with status 1.
TEST(ConsoleDeathTest, ScreenTextThatDoesNotFitStartsANewLine) {
  // 70 bytes, then 9 that still fit, then 20 that do not (a new line first), then
  // 90 that would not fit any line (no new line), then 5 more.
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        ScreenText(std::string(70, 'a'));
        ScreenText(std::string(9, 'b'));
        ScreenText(std::string(20, 'c'));
        ScreenText(std::string(90, 'd'));
        ScreenText(std::string(5, 'e'));
        ScreenLineEnd();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^a{70}b{9}\r\nc{20}d{90}e{5}\r\n$");
}

}  // namespace
}  // namespace rost
