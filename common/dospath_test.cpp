/*
 * Checks the path functions on fixed texts alone, without touching a disk. Most tests walk a table
 * whose rows hold an input and its expected results, so a new case is usually one more row. The
 * checks are EXPECT macros, which let the loop go on after a failure, and the input is streamed
 * into the message to show which row failed. The tests share no state and can run in any order.
 * Letters outside ASCII are written as code page 437 bytes in hex escapes, independent of the
 * encoding of the source.
 */
#include "dospath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rost {
namespace {

using Parts = std::vector<std::string>;

TEST(DosPathTest, SplitDosPath) {
  struct Case {
    const char* path;
    bool namesDrive;
    char drive;
    bool fromRoot;
    Parts directories;
    const char* last;
  };
  // Several rows differ in one respect only: "D:" and "d:\" both end in a directory, but only the
  // second starts from the root. "..." is an ordinary name, not a step. The prefix test looks at
  // the colon in second place and not at what precedes it, so "1:X" names drive '1', while ":X" is
  // a plain name.
  const Case cases[] = {
      {"C:\\LISTS\\SALES.LST", true, 'C', true, {"LISTS"}, "SALES.LST"},
      {"c:sales.lst", true, 'C', false, {}, "sales.lst"},
      {"lists/sub\\x.lst", false, 0, false, {"lists", "sub"}, "x.lst"},
      {"\\\\a//b", false, 0, true, {"a"}, "b"},
      {"/x", false, 0, true, {}, "x"},
      {"D:", true, 'D', false, {}, ""},
      {"d:\\", true, 'D', true, {}, ""},
      {"LISTS\\", false, 0, false, {"LISTS"}, ""},
      {"..\\..", false, 0, false, {"..", ".."}, ""},
      {"a\\.", false, 0, false, {"a", "."}, ""},
      {"a\\..\\b", false, 0, false, {"a", ".."}, "b"},
      {"...", false, 0, false, {}, "..."},
      {"", false, 0, false, {}, ""},
      {"1:X", true, '1', false, {}, "X"},
      {":X", false, 0, false, {}, ":X"},
  };
  for (const Case& c : cases) {
    DosPath split = SplitDosPath(c.path);
    EXPECT_EQ(split.namesDrive, c.namesDrive) << c.path;
    EXPECT_EQ(split.drive, c.drive) << c.path;
    EXPECT_EQ(split.fromRoot, c.fromRoot) << c.path;
    EXPECT_EQ(split.directories, c.directories) << c.path;
    EXPECT_EQ(split.last, c.last) << c.path;
  }
}

TEST(DosPathTest, StepsAndComponents) {
  EXPECT_EQ(StepOf("."), PathStep::Stay);
  EXPECT_EQ(StepOf(".."), PathStep::Up);
  EXPECT_EQ(StepOf("..."), PathStep::Down);
  EXPECT_EQ(StepOf("LISTS"), PathStep::Down);
  EXPECT_EQ(SplitComponents("/a//b\\c/"), (Parts{"a", "b", "c"}));
  // Separators alone give an empty list, not a list holding an empty text.
  EXPECT_EQ(SplitComponents("\\/"), Parts{});
  EXPECT_EQ(JoinDosComponents({"LISTS", "SUB"}), "LISTS\\SUB");
  EXPECT_EQ(JoinDosComponents({}), "");
}

TEST(DosPathTest, LastComponentAndBackupName) {
  struct Case {
    const char* path;
    const char* directory;
    const char* last;
    const char* backup;
  };
  // The first "." of ".hidden" is at index 0, so nothing of the name is left before "bak". "C:\"
  // has an empty last component, and ".bak" is appended to the directory as it stands.
  const Case cases[] = {
      {"C:\\LISTS\\SALES.LST", "C:\\LISTS\\", "SALES.LST", "C:\\LISTS\\SALES.bak"},
      {"C:X.LST", "C:", "X.LST", "C:X.bak"},
      {"lists/sales.lst", "lists/", "sales.lst", "lists/sales.bak"},
      {"SALES", "", "SALES", "SALES.bak"},
      {"A.B.C", "", "A.B.C", "A.bak"},
      {"DIR.X\\NAME", "DIR.X\\", "NAME", "DIR.X\\NAME.bak"},
      {"C:/LISTS.D/SALES", "C:/LISTS.D/", "SALES", "C:/LISTS.D/SALES.bak"},
      {".hidden", "", ".hidden", ".bak"},
      {"C:\\", "C:\\", "", "C:\\.bak"},
  };
  for (const Case& c : cases) {
    PathParts parts = SplitLastComponent(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.last, c.last) << c.path;
    EXPECT_EQ(BackupNameOf(c.path), c.backup) << c.path;
  }
}

TEST(DosPathTest, PatternsAndPrefixes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // An empty name skips the matching loop: a "*" left in the pattern is passed over, but a "?"
  // still needs a character. The last row has two bytes that are not a case pair, so the "*"
  // behind them is never reached.
  const Case cases[] = {
      {"*.*", "NODOT", true},         {"*.LST", "sales.lst", true}, {"S?LES.LST", "SALES.LST", true},
      {"*.LST", "SALES.LS", false},   {"A*B*C", "AXXBYYC", true},   {"A*B", "AXBXC", false},
      {"*", "", true},                {"?", "", false},             {"sales", "SALES.LST", false},
      {"\x80", "\x87", true},       {"M\x9a*.LST", "m\x81ller.lst", true}, {"\x83*", "\x8e", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;

  EXPECT_TRUE(HasDrivePrefix("C:"));
  EXPECT_TRUE(HasDrivePrefix("x:y"));
  EXPECT_FALSE(HasDrivePrefix("C"));
  EXPECT_FALSE(HasDrivePrefix(":C"));
  EXPECT_TRUE(EndsInDirectory("C:"));
  EXPECT_TRUE(EndsInDirectory("C:\\LISTS\\"));
  EXPECT_FALSE(EndsInDirectory("C:/LISTS/"));
  EXPECT_FALSE(EndsInDirectory(""));
  EXPECT_TRUE(HasWildcard("A?"));
  EXPECT_TRUE(HasWildcard("*"));
  EXPECT_FALSE(HasWildcard("A.LST"));
}

// Names meet in every letter case that texts know: A to Z and the seven code page
// 437 pairs, both ways; accented letters without a partner, and bytes that differ
// only in the 0x20 bit without being letters, are told apart.
TEST(DosPathTest, NamesMatchIgnoringLetterCaseAsTextsFoldIt) {
  struct Case {
    std::string left, right;
    bool same;
  };
  // A hex escape takes in every hex digit that follows it, so a letter from A to F directly after
  // one would change the byte; "\x9aLLER" works because L is no hex digit. "SALES" and "SALES."
  // differ in length, and a shared start is not enough.
  const Case cases[] = {
      {"Sales.Lst", "SALES.LST", true},
      {"SALES", "SALES.", false},
      {"m\x81ller.lst", "M\x9aLLER.LST", true},
      {"\x80\x8e\x8f\x90\x99\x9a\xa5", "\x87\x84\x86\x82\x94\x81\xa4", true},
      {"\x83.LST", "\x83.lst", true},
      {"\x83", "\x8e", false},       // â has no upper case of its own
      {"\x81", "\xa1", false},       // ü and í differ in the 0x20 bit only
      {"@[", "`{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameIgnoringCase(c.left, c.right), c.same) << c.left << " " << c.right;
    EXPECT_EQ(SameIgnoringCase(c.right, c.left), c.same) << c.right << " " << c.left;
  }
  // A lookup steps through a name's spellings by each letter's other case.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(OtherCase(OtherCase(static_cast<char>(k))), static_cast<char>(k)) << k;
}

}  // namespace
}  // namespace rost
