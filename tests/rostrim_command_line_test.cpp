// rostrim's front door as a user meets it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

// Expected output in the tests starts with this banner, whether the run ends with status 0 or 1,
// so it is kept apart from the text that follows.
const std::string kHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n");
// Asking for usage counts as success: the cases that expect this text also expect status 0, while
// the error messages go with status 1.
const std::string kUsage = Crlf(
    "ROSTRIM is the property of Tamsek; all rights reserved.\n\nSyntax:\n"
    "  ROSTRIM [/ND] <listname.lst> [<include.lst>]\n   /ND = Remove duplicate entries\n");

using Files = std::vector<std::pair<std::string, std::string>>;

// The drive is left empty here, so the usage text has to come without any list file to look at.
TEST(RostrimCommandLine, NoArgumentsShowsUsage) {
  TempDrive drive;
  RunResult run = RunTool("rostrim", {}, drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kHead + kUsage);
  EXPECT_EQ(run.screen, "");
}

// Every refusal leaves every file as it was: nothing opened for writing, deleted or renamed.
TEST(RostrimCommandLine, RefusalsChangeNothing) {
  // The lower-case rostrim.ndx matters most here: a successful run deletes a stale file of that
  // name, so finding it unchanged shows that the refusal came before the clean-up of work files.
  const Files lists = {{"SALES.LST", "ann@site.test\r\n"}, {"rostrim.ndx", "stale index"},
                       {"ROSTRIM.TMP", "stale work"}};
  struct Case {
    const char* name;
    // How the words are spread over the arguments makes no difference to the tool. Three separate
    // arguments and the single argument "NONE.LST  X Y" both end in the error about spaces in the
    // include filename.
    std::vector<std::string> args;
    Files files;
    std::string out;  // after the banner lines
    int status;
  };
  // Several rows pin the order of the checks. Too many words are refused before any file is looked
  // up, and a missing member file is reported before a missing include file. Only the first /ND is
  // taken out, wherever it stands: "/ND /ND SALES.LST" leaves "/ND" as the member name, and
  // "SALES.LST/NDX" closes up to "SALES.LSTX". A tab stays part of the name and is printed as ^I.
  const Case cases[] = {
      {"blanks only", {"   "}, lists, kUsage, 0},
      {"/?", {"/?"}, lists, kUsage, 0},
      {"question mark after the name", {"SALES.LST", "?"}, lists, kUsage, 0},
      {"wildcard ? in the name", {"SAL?S.LST"}, lists, kUsage, 0},
      {"three words", {"SALES.LST", "A.LST", "B.LST"}, lists,
       "* Error: Include filename may not contain spaces.\r\n", 1},
      {"three words, files missing", {"NONE.LST  X Y"}, {}, "* Error: Include filename may not contain spaces.\r\n",
       1},
      {"member file missing", {"NONE.LST"}, lists, "*Error: File not found \"NONE.LST\"\r\n", 1},
      {"member missing before include", {"NONE.LST", "ALSO.LST"}, lists,
       "*Error: File not found \"NONE.LST\"\r\n", 1},
      {"include file missing", {"sales.lst", "NONE.LST"}, lists, "*Error: File not found \"NONE.LST\"\r\n", 1},
      {"only /ND", {"/Nd"}, lists, "*Error: File not found \"\"\r\n", 1},
      {"second /ND stays", {"/ND /ND SALES.LST"}, lists, "*Error: File not found \"/ND\"\r\n", 1},
      {"/ND inside a word", {"SALES.LST/NDX"}, lists, "*Error: File not found \"SALES.LSTX\"\r\n", 1},
      {"tab is no separator", {"SALES.LST\tB.LST"}, lists, "*Error: File not found \"SALES.LST^IB.LST\"\r\n", 1},
      {"member is a directory", {"LISTS"}, {{"LISTS/A.LST", "a@b\r\n"}}, "*Error: File not found \"LISTS\"\r\n", 1},
      {"member is a hidden file", {".SALES"}, {{".SALES", "a@b\r\n"}}, "*Error: File not found \".SALES\"\r\n", 1},
      {"member would be its own backup", {"SALES.BAK"}, {{"SALES.BAK", "a@b\r\n"}},
       "* Error: The member file would be its own backup.\r\n", 1},
      {"own backup, lower case", {"LISTS\\sales.bak"}, {{"LISTS/sales.bak", "a@b\r\n"}},
       "* Error: The member file would be its own backup.\r\n", 1},
      {"own backup, / separator", {"C:/LISTS/SALES.BAK"}, {{"LISTS/SALES.BAK", "a@b\r\n"}},
       "* Error: The member file would be its own backup.\r\n", 1},
      {"member is the sort index", {"ROSTRIM.NDX"}, lists, "* Error: The member file is a work file of ROSTRIM.\r\n",
       1},
      {"member is the output work file", {"C:\\rostrim.tmp"}, lists,
       "* Error: The member file is a work file of ROSTRIM.\r\n", 1},
      {"include is the sort index", {"SALES.LST", "C:rostrim.ndx"}, lists,
       "* Error: The include file is a work file of ROSTRIM.\r\n", 1},
      {"include is the output work file", {"/nd", "SALES.LST", "rostrim.tmp"}, lists,
       "* Error: The include file is a work file of ROSTRIM.\r\n", 1},
  };
  for (const Case& c : cases) {
    // A new drive for each case keeps the files of one row from deciding the result of the next.
    TempDrive drive;
    for (const auto& [path, bytes] : c.files) drive.Write(path, bytes);
    // Taken after the setup writes, so that any difference found later comes from the run itself.
    auto before = drive.Snapshot();
    RunResult run = RunTool("rostrim", c.args, drive);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, kHead + c.out) << c.name;
    EXPECT_EQ(run.screen, "") << c.name;
    // The snapshot maps paths to contents, so this catches a file that was added, removed or
    // renamed as well as one that was rewritten.
    EXPECT_EQ(drive.Snapshot(), before) << c.name;
  }
}

// The member file SALES has the backup name SALES.bak. The two names differ, so comparing
// spellings is not enough: the tool has to notice that both lead to the same file.
TEST(RostrimCommandLine, BackupThatIsALinkToTheMemberFileIsRefused) {
  TempDrive drive;
  drive.Write("SALES", "a@b\r\n");
  // The link target is relative and is resolved from the link's own directory, so it points to the
  // SALES written just above.
  std::filesystem::create_symlink("SALES", drive.Host("SALES.bak"));
  auto before = drive.Snapshot();
  RunResult run = RunTool("rostrim", {"SALES"}, drive);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kHead + "* Error: The member file would be its own backup.\r\n");
  EXPECT_EQ(drive.Snapshot(), before);
  // is_symlink looks at the link itself without following it, so a regular file put in its place
  // would fail here even with the same bytes.
  EXPECT_TRUE(std::filesystem::is_symlink(drive.Host("SALES.bak")));
}

TEST(RostrimCommandLine, AnotherRunHoldingTheWorkFilesIsRefused) {
  TempDrive drive;
  drive.Write("SALES.LST", "a@b\r\n");
  drive.Write("rostrim.ndx", "in use");
  // The lock file of a live run of the same user.
  int held = open(drive.Host("rostrim.lck").c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(held, 0);
  // The lock file already exists at this point and is therefore part of the state that must stay
  // the same.
  auto before = drive.Snapshot();
  // The lock belongs to this open file, so a separate open of rostrim.lck by the tool conflicts
  // with it. LOCK_NB turns a lock that can't be had into a failure instead of a wait.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult run = RunTool("rostrim", {"SALES.LST"}, drive);
  // Closed only after the run has ended, because closing the descriptor earlier could give up the
  // lock while the tool still has to meet it.
  close(held);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kHead + "* Error: Another ROSTRIM run is using the work files.\r\n");
  EXPECT_EQ(drive.Snapshot(), before);
}

// The number counts addresses read, not addresses written. A list of three with one duplicate
// still reports 3 under /ND although two lines remain, and an include file's lines are added to
// the member file's.
std::string Progress(int lines) {
  return "* " + std::to_string(lines) + " Addresses, Sorting, Writing, Done.\r\n";
}

// The names a run derives: the switch, the split, the backup name and the work
// files on the member file's drive, with stale work files deleted first.
TEST(RostrimCommandLine, NamesOfARun) {
  const std::string list = "b@y.test\r\na@x.test\r\nb@y.test\r\n";
  const std::string sorted = "a@x.test\r\nb@y.test\r\nb@y.test\r\n";
  const std::string unique = "a@x.test\r\nb@y.test\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Names without a leading separator start from here, even behind a drive letter: with LISTS as
    // the current directory, C:SALES.LST means LISTS/SALES.LST.
    std::string cwd;
    Files files;
    // The name is printed as typed, without the blanks around it and with its letter case kept: "
    // sales.lst  " is reported as sales.lst even though the file is SALES.LST.
    std::string reading;  // the name on the reading line
    int lines;
    // Only the listed paths are compared, so a row can leave out files it makes no statement
    // about, such as the backup in the /ND rows.
    Files after;          // files expected after the run
    std::vector<std::string> gone;
    bool readOnlyWorkFile = false;  // the stale rostrim.tmp has no write permission bit
  };
  // The backup stays beside the member file, its name cut at the first dot after the last
  // separator: SALES.OLD.LST gives SALES.bak, and \MY.DIR\SALES gives SALES.bak inside MY.DIR. The
  // work files follow the current directory instead: ..\SALES.LST run from WORK clears
  // WORK/rostrim.tmp, while the backup lands in the root and the root's rostrim.tmp is kept.
  const Case cases[] = {
      {"plain", {"SALES.LST"}, "", {{"SALES.LST", list}}, "SALES.LST", 3,
       {{"SALES.LST", sorted}, {"SALES.bak", list}}, {"rostrim.ndx", "rostrim.tmp"}},
      {"letter case as typed", {"  sales.lst  "}, "", {{"SALES.LST", list}}, "sales.lst", 3,
       {{"SALES.LST", sorted}, {"sales.bak", list}}, {}},
      {"/ND after", {"SALES.LST", "/ND"}, "", {{"SALES.LST", list}}, "SALES.LST", 3, {{"SALES.LST", unique}}, {}},
      {"/nd before", {"/nd", "SALES.LST"}, "", {{"SALES.LST", list}}, "SALES.LST", 3, {{"SALES.LST", unique}}, {}},
      {"/ND glued on", {"SALES.LST/ND"}, "", {{"SALES.LST", list}}, "SALES.LST", 3, {{"SALES.LST", unique}}, {}},
      {"include after two blanks", {"SALES.LST  MORE.LST"}, "", {{"SALES.LST", "b@y.test\r\n"}, {"MORE.LST", "a@x.test\r\n"}},
       "SALES.LST", 2, {{"SALES.LST", "a@x.test\r\nb@y.test\r\n"}, {"MORE.LST", "a@x.test\r\n"}}, {}},
      {"stale work files deleted", {"SALES.LST"}, "",
       {{"SALES.LST", list}, {"rostrim.ndx", "stale\r\n"}, {"rostrim.tmp", "stale\r\n"}}, "SALES.LST", 3,
       {{"SALES.LST", sorted}}, {"rostrim.ndx", "rostrim.tmp"}},
      // The work files are made in lower case alone: another spelling is someone else's file.
      {"a work name in another letter case is no work file", {"SALES.LST"}, "",
       {{"SALES.LST", list}, {"ROSTRIM.NDX", "kept\r\n"}, {"Rostrim.tmp", "kept\r\n"}}, "SALES.LST", 3,
       {{"SALES.LST", sorted}, {"ROSTRIM.NDX", "kept\r\n"}, {"Rostrim.tmp", "kept\r\n"}}, {"rostrim.ndx", "rostrim.tmp"}},
      // A run killed after the rewritten file took a read-only member file's rights.
      {"a read-only stale work file deleted", {"SALES.LST"}, "",
       {{"SALES.LST", list}, {"rostrim.tmp", "stale\r\n"}}, "SALES.LST", 3, {{"SALES.LST", sorted}}, {"rostrim.tmp"},
       true},
      {"directory and drive", {"C:\\LISTS\\SALES.LST"}, "", {{"LISTS/SALES.LST", list}}, "C:\\LISTS\\SALES.LST", 3,
       {{"LISTS/SALES.LST", sorted}, {"LISTS/SALES.bak", list}}, {"SALES.bak", "LISTS/rostrim.ndx"}},
      {"only the first dot counts", {"SALES.OLD.LST"}, "", {{"SALES.OLD.LST", list}}, "SALES.OLD.LST", 3,
       {{"SALES.OLD.LST", sorted}, {"SALES.bak", list}}, {}},
      {"no extension", {"SALES"}, "", {{"SALES", list}}, "SALES", 3, {{"SALES", sorted}, {"SALES.bak", list}}, {}},
      {"dot in the directory only", {"\\MY.DIR\\SALES"}, "", {{"MY.DIR/SALES", list}}, "\\MY.DIR\\SALES", 3,
       {{"MY.DIR/SALES", sorted}, {"MY.DIR/SALES.bak", list}}, {"MY.bak"}},
      {"/ as separator", {"LISTS/SALES.LST"}, "", {{"LISTS/SALES.LST", list}}, "LISTS/SALES.LST", 3,
       {{"LISTS/SALES.LST", sorted}, {"LISTS/SALES.bak", list}}, {"LISTS.bak"}},
      {"drive prefix kept in the backup name", {"C:SALES.LST"}, "LISTS",
       {{"LISTS/SALES.LST", list}, {"LISTS/rostrim.ndx", "stale"}, {"rostrim.ndx", "not stale: root"}},
       "C:SALES.LST", 3, {{"LISTS/SALES.LST", sorted}, {"LISTS/SALES.bak", list}, {"rostrim.ndx", "not stale: root"}},
       {"LISTS/rostrim.ndx"}},
      {"work files in the current directory", {"..\\SALES.LST"}, "WORK",
       {{"SALES.LST", list}, {"WORK/rostrim.tmp", "stale"}, {"rostrim.tmp", "not stale: root"}}, "..\\SALES.LST", 3,
       {{"SALES.LST", sorted}, {"SALES.bak", list}, {"rostrim.tmp", "not stale: root"}}, {"WORK/rostrim.tmp"}},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    // Both directories are made for every row, so a row may name either one as its current
    // directory without having to put a file in it.
    drive.MakeDirectory("WORK");
    drive.MakeDirectory("LISTS");
    for (const auto& [path, bytes] : c.files) drive.Write(path, bytes);
    // This has to follow the writes, since the file must exist before its permissions can be
    // changed.
    if (c.readOnlyWorkFile) drive.MakeReadOnly("rostrim.tmp");
    RunOptions options;
    options.cwd = c.cwd;
    RunResult run = RunTool("rostrim", c.args, drive, options);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, kHead + "* Reading input file: " + c.reading + "\r\n" + Progress(c.lines)) << c.name;
    EXPECT_EQ(run.screen, "") << c.name;
    for (const auto& [path, bytes] : c.after) EXPECT_EQ(drive.Read(path), bytes) << c.name << ": " << path;
    for (const std::string& path : c.gone) EXPECT_FALSE(drive.Exists(path)) << c.name << ": " << path;
  }
}

// The old backup under another letter case is the same name: it goes, and the
// member file takes the backup name as rostrim spells it.
TEST(RostrimCommandLine, OldBackupInAnotherCaseIsReplaced) {
  TempDrive drive;
  drive.Write("SALES.LST", "a@x\r\n");
  // Differs from the new backup name SALES.bak only in letter case.
  drive.Write("SALES.BAK", "old");
  RunResult run = RunTool("rostrim", {"SALES.LST"}, drive);
  EXPECT_EQ(run.status, 0);
  auto after = drive.Snapshot();
  // Comparing the whole drive proves that SALES.BAK is gone; checking SALES.bak alone would miss
  // two backups lying side by side.
  EXPECT_EQ(after, (std::map<std::string, std::string>{{"SALES.LST", "a@x\r\n"}, {"SALES.bak", "a@x\r\n"}}));
}

TEST(RostrimCommandLine, WorkFilesOnTheMemberFilesDrive) {
  TempDrive drive;
  // Drive D: is a directory inside the test drive, so one snapshot at the end covers both drives.
  drive.Write("DDRIVE/LISTS/SALES.LST", "b@y\r\na@x\r\n");
  drive.Write("DDRIVE/rostrim.ndx", "stale");
  drive.Write("rostrim.ndx", "drive C: is not touched");
  RunOptions options;
  // This variable tells the tool which host directory stands for drive D:.
  options.env = {{"DOS_DRIVE_D", drive.Host("DDRIVE")}};
  RunResult run = RunTool("rostrim", {"d:\\lists\\sales.lst"}, drive, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kHead + "* Reading input file: d:\\lists\\sales.lst\r\n" + Progress(2));
  // DDRIVE/rostrim.ndx is absent because the stale index was deleted on the member file's drive,
  // while the one on C: is kept. The member file keeps its spelling SALES.LST, but the backup is
  // sales.bak, after the name as typed. Directories appear as paths ending in a slash with empty
  // contents.
  EXPECT_EQ(drive.Snapshot(), (std::map<std::string, std::string>{{"DDRIVE/", ""},
                                                                   {"DDRIVE/LISTS/", ""},
                                                                   {"DDRIVE/LISTS/SALES.LST", "a@x\r\nb@y\r\n"},
                                                                   {"DDRIVE/LISTS/sales.bak", "b@y\r\na@x\r\n"},
                                                                   {"rostrim.ndx", "drive C: is not touched"}}));
}

}  // namespace
}  // namespace rost::testing
