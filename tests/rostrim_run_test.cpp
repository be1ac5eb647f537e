// Whole rostrim runs: member file (and include file) in, rewritten member file,
// backup, standard output and exit status out.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/sort_model.h"
#include "support/tool_run.h"

namespace rost::testing {
namespace {

const std::string kHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n");
const std::string kClosed = "* Closed list found - not sorting top of file\r\n";

std::string Reading(const std::string& name) { return "* Reading input file: " + name + "\r\n"; }

std::string Progress(int lines) { return "* " + std::to_string(lines) + " Addresses, Sorting, Writing, Done.\r\n"; }

// 100-byte lines that hold no address and no "CLOSED", to push what follows past the probe window.
std::string Padding(int lines) {
  std::string bytes;
  for (int k = 0; k < lines; ++k) bytes += std::string(98, 'p') + "\r\n";
  return bytes;
}

struct RunCase {
  const char* name;
  std::string member;
  std::optional<std::string> include;
  std::vector<std::string> flags;
  std::string rewritten;
  int lines;
  bool closed = false;
};

// Runs rostrim over SALES.LST (and MORE.LST) and checks everything a user sees.
void CheckRun(const RunCase& c) {
  TempDrive drive;
  drive.Write("SALES.LST", c.member);
  std::vector<std::string> args = c.flags;
  args.push_back("SALES.LST");
  if (c.include) {
    drive.Write("MORE.LST", *c.include);
    args.push_back("MORE.LST");
  }
  RunResult run = RunTool("rostrim", args, drive);
  EXPECT_EQ(run.status, 0) << c.name;
  EXPECT_EQ(run.out, kHead + Reading("SALES.LST") + (c.closed ? kClosed : "") + Progress(c.lines)) << c.name;
  EXPECT_EQ(run.screen, "") << c.name;
  std::map<std::string, std::string> expected = {{"SALES.LST", c.rewritten}, {"SALES.bak", c.member}};
  if (c.include) expected["MORE.LST"] = *c.include;
  EXPECT_EQ(drive.Snapshot(), expected) << c.name;
}

TEST(RostrimRun, Lists) {
  const std::string beyond = Padding(170);  // 17000 bytes
  const std::string pastBlock = Padding(2700);  // past the first read block of 256 KiB
  const RunCase cases[] = {
      {"open list", Crlf("b@y.test\nA@X.Test\n\nno address here\n  Info@Example.COM\n"), {}, {},
       Crlf("Info@example.com\nA@x.test\nb@y.test\n"), 5},
      {"empty member file", "", {}, {}, "", 0},
      {"no address at all", Crlf("text\n\n   \n"), {}, {}, "", 3},
      {"last line without line end", "b@y\r\na@x", {}, {}, Crlf("a@x\nb@y\n"), 2},
      {"ctrl-z padding ends the data", "b@y\r\na@x\r\n\x1a\x1a", {}, {}, Crlf("a@x\nb@y\n"), 2},
      {"tab is kept", "\tann@X\r\n", {}, {}, "\tann@x\r\n", 1},
      {"domain continuing with a dot sorts first", Crlf("a@example.com\nb@example.com.au\n"), {}, {},
       Crlf("b@example.com.au\na@example.com\n"), 2},
      {"trailing blanks sort first", Crlf("info@example.com\ninfo@example.com  \n"), {}, {},
       Crlf("info@example.com\ninfo@example.com\n"), 2},
      {"error-address lines anywhere", Crlf("b@y\n+Errors-To:=owner@Y\na@x\n+ERRORS-TO:=z@z\n"), {}, {},
       Crlf("+Errors-To:=owner@Y\n+ERRORS-TO:=z@z\na@x\nb@y\n"), 4},
      {"indented error-address line is an address", Crlf("b@y\n +ERRORS-TO:=q@X\n"), {}, {},
       Crlf("+ERRORS-TO:=q@x\n b@y\n"), 2},
      {"closed list", Crlf("Welcome\nlist@Host.test\n\nCLOSED\nb@y\na@x\n"), {}, {},
       Crlf("Welcome\nlist@Host.test\n\nCLOSED\na@x\nb@y\n"), 6, true},
      {"closed list ended by a lower-case line", Crlf("Members: CLOSED\nz@z\nclosed\nb@y\na@x\n"), {}, {},
       Crlf("Members: CLOSED\nz@z\nclosed\na@x\nb@y\n"), 5, true},
      {"CLOSED inside a line only: all header", Crlf("b@y\nNOT CLOSED YET\n+a@x\n"), {}, {},
       Crlf("b@y\nNOT CLOSED YET\n+a@x\n"), 3, true},
      {"CLOSED with a blank does not end the header", Crlf("CLOSED \nb@y\na@x\n"), {}, {},
       Crlf("CLOSED \nb@y\na@x\n"), 3, true},
      {"error-address line after CLOSED", Crlf("CLOSED\nb@y\n+errors-to:=e@E\na@x\n"), {}, {},
       Crlf("CLOSED\n+errors-to:=e@E\na@x\nb@y\n"), 4, true},
      {"lower-case closed only: open list", Crlf("closed\nb@y\nClosed\n"), {}, {}, Crlf("b@y\n"), 3},
      {"CLOSED line beyond the probe window", Crlf("b@y\n") + beyond + Crlf("a@x\nCLOSED\nd@w\nc@v\n"), {}, {},
       Crlf("b@y\n") + beyond + Crlf("a@x\nCLOSED\nc@v\nd@w\n"), 175, true},
      {"CLOSED inside a line beyond the probe window: open list", Crlf("b@y\n") + beyond + Crlf("CLOSED list\na@x\n"),
       {}, {}, Crlf("a@x\nb@y\n"), 173},
      {"CLOSED line past the first read block", Crlf("b@y\n") + pastBlock + Crlf("a@x\nCLOSED\nd@w\nc@v\n"), {},
       {}, Crlf("b@y\n") + pastBlock + Crlf("a@x\nCLOSED\nc@v\nd@w\n"), 2705, true},
      {"tab, blanks and a last line without line end past the first read block",
       pastBlock + "\tann@X\r\n  Info@Example.COM\r\nb@Y", {}, {}, Crlf("Info@example.com\n\tann@x\nb@y\n"), 2703},
      {"ctrl-z padding past the first read block", pastBlock + "b@y\r\na@x\r\n\x1a\x1a", {}, {}, Crlf("a@x\nb@y\n"),
       2702},
      {"plus mode", Crlf("bob@site.test\n+ann@site.test\n@site.test\n"), {}, {},
       Crlf(" @site.test\n+ann@site.test\n bob@site.test\n"), 3},
      {"plus mode from a line without address", Crlf("b@y\n  + comment\n"), {}, {}, Crlf(" b@y\n"), 2},
      {"include file", Crlf("b@y\n"), Crlf("+ERRORS-TO:=x@z\nCLOSED\n\na@X\n"), {},
       Crlf(" a@x\n b@y\n+ERRORS-TO:=x@z\n"), 5},
      {"include file after a closed list", Crlf("Head\nCLOSED\nb@y\n"), Crlf("Not a header\nc@z\na@x\n"), {},
       Crlf("Head\nCLOSED\na@x\nb@y\nc@z\n"), 6, true},
      {"/ND: domain case differs only", Crlf("ann@Site.TEST\nann@site.test\nAnn@site.test\n"), {}, {"/ND"},
       Crlf("Ann@site.test\nann@site.test\n"), 3},
      {"without /ND repeats stay", Crlf("ann@Site.TEST\nann@site.test\nann@site.test\n"), {}, {},
       Crlf("ann@site.test\nann@site.test\nann@site.test\n"), 3},
      {"/ND across member and include", Crlf("ann@site.test\n"), Crlf("Ann@SITE.test\nann@SITE.TEST\n"), {"/nd"},
       Crlf("Ann@site.test\nann@site.test\n"), 3},
      {"blanks next to @", Crlf("ann @ site.test\n"), {}, {}, Crlf("ann@site.test\n"), 1},
      {"/ND: blank before @ merges", Crlf("ann @site.test\nann@site.test\n"), {}, {"/ND"}, Crlf("ann@site.test\n"), 2},
      {"/ND: blank after @ does not", Crlf("ann@ site.test\nzed@a.test\nann@site.test\n"), {}, {"/ND"},
       Crlf("ann@site.test\nzed@a.test\nann@site.test\n"), 3},
      {"text after the address", Crlf("Bob@Site.TEST (Bob)\n"), {}, {}, Crlf("Bob@site.test (bob)\n"), 1},
      {"several @", Crlf("a@b@Site.TEST\na@c\n"), {}, {}, Crlf("a@b@site.test\na@c\n"), 2},
      {"empty parts", Crlf("@site.test\nann@\n@\n"), {}, {}, Crlf("@\nann@\n@site.test\n"), 3},
  };
  for (const RunCase& c : cases) CheckRun(c);
}

// A UTF-8 line keeps every character of several bytes as it stands, its domain's
// A to Z lower-cased; a line with a byte of 128 or above that is no part of a
// well-formed UTF-8 sequence is code page 437 text, its letter pairs folded too.
TEST(RostrimRun, Utf8LinesKeepTheirCharacters) {
  struct Case {
    const char* name;
    std::string line, rewritten;
  };
  const Case cases[] = {
      {"Cyrillic capitals", "a@КИНО.Example", "a@КИНО.example"},
      {"Latin-extended capital", "zed@ĎAS.example", "zed@Ďas.example"},
      {"Greek capitals", "x@ΚΑΛΗ.EXAMPLE", "x@ΚΑΛΗ.example"},
      {"capital umlaut", "bob@MÜNCHEN.EXAMPLE", "bob@mÜnchen.example"},
      {"in both parts, indented", "  ĎAN@ĎAS.TEST", "ĎAN@Ďas.test"},
      {"only in the local part", "КИНО@Site.TEST", "КИНО@site.test"},
      {"across the words of a long domain", "Long@ABCDEFGHIJ.КИНО.ΚΑΛΗ.EXAMPLE", "Long@abcdefghij.КИНО.ΚΑΛΗ.example"},
      {"four bytes", "a@X\xF0\x9F\x98\x80.TEST", "a@x\xF0\x9F\x98\x80.test"},
      {"text after the address", "Bob@КИНО.TEST (КИНО Bob)", "Bob@КИНО.test (КИНО bob)"},
      {"code page 437 capitals", "ann@\x8E\x99\x9A.TEST", "ann@\x84\x94\x81.test"},
      {"a byte that is no UTF-8 after the domain", "Ďan@КИНО\xFF.TEST", "Ďan@\xD0\x81ИНО\xFF.test"},
      {"a byte that is no UTF-8 in the local part", "\x9A" "an@КИНО.TEST", "\x9A" "an@\xD0\x81ИНО.test"},
      {"overlong form", "a@\xC0\x80\x8E.TEST", "a@\xC0\x87\x84.test"},
      {"surrogate", "a@\xED\xA0\x9A.test", "a@\xED\xA0\x81.test"},
      {"beyond U+10FFFF", "a@\xF4\x90\x80\x80.test", "a@\xF4\x82\x87\x87.test"},
      {"cut short by the line's end", "a@X\xE2\x80", "a@x\xE2\x87"},
      {"cut short by an ASCII byte", "a@\xC4X\x8E", "a@\xC4x\x84"},
  };
  for (const Case& c : cases) CheckRun({c.name, c.line + "\r\n", {}, {}, c.rewritten + "\r\n", 1});
}

// The key follows the same rule: the order is that of the bytes written, and /ND
// drops a line only when its rewritten form is that of the line before.
TEST(RostrimRun, Utf8AndCodePage437LinesSortAndRepeatAsWritten) {
  const std::string member = Crlf(
      "a@кино.example\nb@MÜNCHEN.EXAMPLE\nb@M\x9A" "NCHEN.EXAMPLE\na@КИНО.EXAMPLE\nann@munchen.example\n"
      "a@ЁИНО.example\nb@mÜnchen.example\nx@ΚΑΛΗ.example\na@КИНО.example\nb@m\x81nchen.Example\n");
  const std::string sorted =
      "ann@munchen.example\nb@m\x81nchen.example\nb@m\x81nchen.example\nb@mÜnchen.example\nb@mÜnchen.example\n"
      "x@ΚΑΛΗ.example\na@ЁИНО.example\na@КИНО.example\na@КИНО.example\na@кино.example\n";
  const std::string once =
      "ann@munchen.example\nb@m\x81nchen.example\nb@mÜnchen.example\nx@ΚΑΛΗ.example\na@ЁИНО.example\n"
      "a@КИНО.example\na@кино.example\n";
  CheckRun({"mixed list", member, {}, {}, Crlf(sorted), 10});
  CheckRun({"mixed list, /ND", member, {}, {"/ND"}, Crlf(once), 10});
}

// A member file named in another letter case than it is stored in, by ASCII letters
// and by a code page 437 pair (as rostgen upper-cases the name in a batch line): the
// file is sorted under its own name, and the backup takes the spelling it was named by.
TEST(RostrimRun, MemberFileNamedInAnotherLetterCase) {
  struct Case {
    const char* what;
    std::string stored, named, backup;
  };
  const Case cases[] = {
      {"ASCII letters", "LISTS/sales.lst", "C:\\LISTS\\SALES.LST", "LISTS/SALES.bak"},
      {"a code page 437 pair", "LISTS/m\x81ller.lst", "C:\\LISTS\\M\x9aLLER.LST", "LISTS/M\x9aLLER.bak"},
  };
  const std::string member = Crlf("b@Y.test\na@x.test\n"), sorted = Crlf("a@x.test\nb@y.test\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDrive drive;
    drive.Write(c.stored, member);
    RunResult run = RunTool("rostrim", {c.named}, drive);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kHead + Reading(c.named) + Progress(2));
    EXPECT_EQ(drive.Snapshot(), (std::map<std::string, std::string>{{"LISTS/", ""}, {c.stored, sorted}, {c.backup, member}}));
  }
}

TEST(RostrimRun, SecondRunMakesTheBackupHoldTheFirstResult) {
  TempDrive drive;
  const std::string list = Crlf("b@y\na@x\nb@y\n");
  drive.Write("SALES.LST", list);
  ASSERT_EQ(RunTool("rostrim", {"SALES.LST"}, drive).status, 0);
  EXPECT_EQ(drive.Read("SALES.bak"), list);
  RunResult second = RunTool("rostrim", {"/ND", "SALES.LST"}, drive);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, kHead + Reading("SALES.LST") + Progress(3));
  EXPECT_EQ(drive.Snapshot(), (std::map<std::string, std::string>{{"SALES.LST", Crlf("a@x\nb@y\n")},
                                                                   {"SALES.bak", Crlf("a@x\nb@y\nb@y\n")}}));
}

// The rewritten member file is still the server's list: same permission bits, and
// the same owner when the run has the right to give it (root).
TEST(RostrimRun, RewrittenFileKeepsTheMemberFilesAccess) {
  TempDrive drive;
  drive.Write("SALES.LST", Crlf("b@y\na@x\n"));
  const std::string host = drive.Host("SALES.LST");
  ASSERT_EQ(chmod(host.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(host.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(RunTool("rostrim", {"SALES.LST"}, drive).status, 0);
  struct stat info;
  ASSERT_EQ(stat(host.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  EXPECT_EQ(drive.Read("SALES.LST"), Crlf("a@x\nb@y\n"));
}

// Keys longer than 126 bytes (the width records were once filled to) are kept
// whole, and the order is that of all keys blank-padded to one width.
TEST(RostrimRun, LongKeysKeptWholeAndSortedBlankPadded) {
  const std::string a150(150, 'a');
  const std::string a125(125, 'a');  // with "@" and "x" the key is 127 bytes
  const std::string a124(124, 'a');  // 126 bytes
  const std::string domain(130, 'D');
  const RunCase cases[] = {
      {"one long key among short ones", Crlf("a !@x\n" + a150 + "@x\nb@x\na@x\n"), {}, {},
       Crlf("a@x\na !@x\n" + a150 + "@x\nb@x\n"), 4},
      {"key of 126 and of 127 bytes", Crlf(a125 + "@x\n" + a124 + "@x\n" + a124 + "b@x\n"), {}, {},
       Crlf(a124 + "@x\n" + a125 + "@x\n" + a124 + "b@x\n"), 3},
      {"long domain keeps its separator", Crlf("z@" + domain + "\na@" + domain + "\nm@d\n"), {}, {"/ND"},
       Crlf("m@d\na@" + std::string(130, 'd') + "\nz@" + std::string(130, 'd') + "\n"), 3},
      {"long keys and /ND", Crlf(a150 + "@X\n" + a150 + "@x\n" + a150 + " @x\n"), {}, {"/ND"},
       Crlf(a150 + "@x\n"), 3},
      {"longest line", Crlf(std::string(32749, 'q') + "@\nb@y\n"), {}, {},
       Crlf(std::string(32749, 'q') + "@\nb@y\n"), 2},
      {"long key in a closed list", Crlf("CLOSED\n" + a150 + "@x\nb@x\n"), {}, {},
       Crlf("CLOSED\n" + a150 + "@x\nb@x\n"), 3, true},
      {"long key in the include file", Crlf("b@x\n"), Crlf(a150 + "@x\n"), {}, Crlf(a150 + "@x\nb@x\n"), 2},
  };
  for (const RunCase& c : cases) CheckRun(c);
}

// A failed run leaves the member file (and an old backup) as they were.
struct FailCase {
  const char* name;
  std::string member;
  std::string out;     // after the reading line
  std::string screen;  // start of the screen output
  long fileSizeLimit = -1;
};

void CheckFailure(const FailCase& c) {
  TempDrive drive;
  drive.Write("SALES.LST", c.member);
  drive.Write("SALES.bak", "old backup");
  RunOptions options;
  options.fileSizeLimit = c.fileSizeLimit;
  RunResult run = RunTool("rostrim", {"SALES.LST"}, drive, options);
  EXPECT_EQ(run.status, 1) << c.name;
  EXPECT_EQ(run.out, kHead + Reading("SALES.LST") + c.out) << c.name;
  EXPECT_EQ(run.screen.substr(0, c.screen.size()), c.screen) << c.name << ": " << run.screen;
  EXPECT_EQ(run.out.find("Error"), std::string::npos) << c.name;
  EXPECT_EQ(drive.Read("SALES.LST"), c.member) << c.name;
  EXPECT_EQ(drive.Read("SALES.bak"), "old backup") << c.name;
}

// A header block is kept whole, in its own order, whatever its size: one that is
// the whole member file (a closed list without the line CLOSED, as a probe that finds
// "CLOSED" in an address makes it) and many error-address lines, each far beyond what
// one text holds.
TEST(RostrimRun, HeaderBlocksOfAnySize) {
  std::string errorLines;
  for (int k = 0; k < 400; ++k) errorLines += "+ERRORS-TO:=" + std::string(90, 'e') + "@x\r\n";
  // Local parts of one width, so that their order is plain to see: member00000 to member07999.
  auto member = [](int k) {
    std::string number = std::to_string(k);
    return "member" + std::string(5 - number.size(), '0') + number + "@site.test\r\n";
  };
  std::string members, sorted;
  for (int k = 0; k < 8000; ++k) {
    members += member(7919 * k % 8000);
    sorted += member(k);
  }
  const std::string closedWord = "CLOSED@upper.example\r\n" + members;  // some 200 KB
  const RunCase cases[] = {
      {"error-address lines beyond one text", "a@x\r\n" + errorLines, {}, {}, errorLines + "a@x\r\n", 401},
      {"error-address lines among many addresses", errorLines + members + errorLines, {}, {"/ND"},
       errorLines + errorLines + sorted, 8800},
      {"a closed list without CLOSED beyond one text", "CLOSED is the list\r\n" + Padding(330) + "a@x\r\n", {}, {},
       "CLOSED is the list\r\n" + Padding(330) + "a@x\r\n", 332, true},
      {"CLOSED inside the first address of a large list", closedWord, {}, {}, closedWord, 8001, true},
      {"the same with /ND", closedWord, {}, {"/ND"}, closedWord, 8001, true},
  };
  for (const RunCase& c : cases) CheckRun(c);
}

TEST(RostrimRun, FailuresLeaveTheMemberFileUntouched) {
  std::string addresses;
  for (int k = 0; k < 12000; ++k) addresses += "member" + std::to_string(k) + "@site.test\r\n";
  std::string bigHeader = Padding(300) + Crlf("CLOSED\nb@y\na@x\n");  // 30000 bytes of header
  const FailCase cases[] = {
      {"line beyond the text limit", "a@x\r\n" + std::string(32751, 'l') + "\r\n", "", "\r\nError 15 in ReadLine"},
      // The list is one run, sorted and written once the scan has counted it.
      {"disk full writing the sort index", addresses, "* 12000 Addresses, Sorting", "\r\nError 61 in ", 200 * 1024},
      {"disk full writing the output work file", bigHeader, kClosed + "* 303 Addresses, Sorting, Writing",
       "\r\nError 61 in ", 20000},
  };
  for (const FailCase& c : cases) CheckFailure(c);
}

// The replacement stops before the member file is touched when the old backup
// cannot go or something the existence test does not see holds the backup name.
TEST(RostrimRun, BackupInTheWayLeavesTheMemberFileUntouched) {
  struct Case {
    const char* name;
    std::function<void(const TempDrive&)> setup;
    std::string screen;
  };
  const Case cases[] = {
      {"old backup read-only",
       [](const TempDrive& drive) {
         drive.Write("SALES.bak", "old backup");
         drive.MakeReadOnly("SALES.bak");
       },
       "\r\nError 75 in DeleteFiles SALES.bak"},
      {"directory under the backup name", [](const TempDrive& drive) { drive.MakeDirectory("sales.BAK"); },
       "\r\nError 58 in RenameFile SALES.LST to SALES.bak"},
      {"dangling link under the backup name",
       [](const TempDrive& drive) { std::filesystem::create_symlink("NOWHERE", drive.Host("SALES.bak")); },
       "\r\nError 58 in RenameFile SALES.LST to SALES.bak"},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    const std::string list = Crlf("b@y\na@x\n");
    drive.Write("SALES.LST", list);
    c.setup(drive);
    auto before = drive.Snapshot();
    RunResult run = RunTool("rostrim", {"SALES.LST"}, drive);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, kHead + Reading("SALES.LST") + "* 2 Addresses, Sorting, Writing") << c.name;
    EXPECT_EQ(run.screen, c.screen) << c.name;
    EXPECT_EQ(drive.Read("SALES.LST"), list) << c.name;
    // The member file is as it was: the work files hold nothing that is needed, and
    // the fatal end removes them. Nothing else changed.
    EXPECT_EQ(drive.Snapshot(), before) << c.name;
  }
}

// With a terminal, the fatal error report goes to it and not to standard error,
// and ends with a line end; bytes 128-255 show as their code page 437 characters when its locale uses UTF-8.
TEST(RostrimRun, FatalReportOnTheTerminal) {
  TempDrive drive;
  const std::string name = "\x84" "BER.LST";
  drive.Write(name, "a@x\r\n");
  drive.MakeDirectory("\x84" "BER.bak");  // the backup name is taken by a directory: error 58
  std::string program = ProgramPath("rostrim");
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) GTEST_SKIP() << "no pseudo terminal";
  if (child == 0) {
    struct termios raw;
    tcgetattr(0, &raw);
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
    setenv("DOS_DRIVE_C", drive.Root().c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    if (chdir(drive.Root().c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buffer[256];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  // The report's line is ended, so that the shell's prompt starts a line of its own.
  EXPECT_EQ(screen, "\r\nError 58 in RenameFile \xc3\xa4" "BER.LST to \xc3\xa4" "BER.bak\r\n");
  EXPECT_EQ(drive.Read(name), "a@x\r\n");
}

// A member file on another host file system than the work files: the rewritten
// file is moved into place by copying. A link never leads out of a drive, so the
// run gets the whole host as drive C: to reach /dev/shm through it.
TEST(RostrimRun, MemberFileOnAnotherHostFileSystem) {
  std::string other = "/dev/shm/rostshm-XXXXXX";
  if (!std::filesystem::is_directory("/dev/shm") || mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  TempDrive drive;
  drive.SetMappedRoot("/");
  std::filesystem::create_directory_symlink(other, drive.Host("SHM"));
  drive.Write("SHM/SALES.LST", Crlf("b@y\na@x\n"));
  RunResult run = RunTool("rostrim", {"SHM\\SALES.LST"}, drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kHead + Reading("SHM\\SALES.LST") + Progress(2));
  EXPECT_EQ(drive.Read("SHM/SALES.LST"), Crlf("a@x\nb@y\n"));
  EXPECT_EQ(drive.Read("SHM/SALES.bak"), Crlf("b@y\na@x\n"));
  EXPECT_FALSE(drive.Exists("rostrim.tmp"));
  EXPECT_FALSE(drive.Exists("rostrim.ndx"));
  std::filesystem::remove_all(other);
}

// ---- the sort, seen through whole runs

RunCase SortCase(const char* name, const std::vector<std::string>& lines) {
  std::string member;
  std::vector<std::string> keys;
  for (const std::string& line : lines) {
    member += line + "\r\n";
    keys.push_back(KeyOf(line));
  }
  return {name, member, {}, {}, Rewritten(keys), static_cast<int>(lines.size())};
}

std::vector<std::string> Numbered(int count, const std::function<int(int)>& order) {
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) {
    char local[32];
    std::snprintf(local, sizeof local, "m%06d", order(k));
    lines.push_back(std::string(local) + "@Site.TEST");
  }
  return lines;
}

TEST(RostrimRun, SortOrders) {
  std::mt19937 random(705);
  std::vector<std::string> randomLines;
  const std::string letters = "abcXYZ.-_ 9@";  // no "+": plus mode would add blanks
  for (int k = 0; k < 20000; ++k) {
    std::string local, domain;
    for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n) local += letters[random() % 10];
    for (int n = static_cast<int>(random() % 8); n > 0; --n) domain += letters[random() % 12];
    randomLines.push_back(local + "@" + domain);
  }
  // Keys longer than 126 bytes, of many lengths.
  std::vector<std::string> longLines;
  for (int k = 0; k < 4000; ++k) {
    std::string local(120 + random() % 40, 'a');
    for (int n = 0; n < 3; ++n) local[random() % local.size()] = letters[random() % 10];
    longLines.push_back(local + "@" + letters.substr(random() % 6, 2));
  }
  const RunCase cases[] = {
      SortCase("one record", {"a@x"}),
      SortCase("two in descending order", {"b@x", "a@x"}),
      SortCase("two equal", {"a@x", "a@x"}),
      SortCase("three-record example", {"p@x", "l@x", "n@x"}),
      SortCase("differ in the last key byte", {std::string(124, 'a') + "c@", std::string(124, 'a') + "b@"}),
      SortCase("already sorted", Numbered(3000, [](int k) { return k; })),
      SortCase("reverse order", Numbered(3000, [](int k) { return 3000 - k; })),
      SortCase("many identical", std::vector<std::string>(5000, "same@site.test")),
      SortCase("organ pipe", Numbered(3000, [](int k) { return k < 1500 ? k : 3000 - k; })),
      SortCase("random", randomLines),
      SortCase("random long keys", longLines),
  };
  for (const RunCase& c : cases) CheckRun(c);
}

// An input that drove a middle-pivot partition sort to deep nesting, built by running
// that sort's steps against an adversary that fixes each comparison's outcome
// only when it must (values still open compare above all fixed ones).
std::vector<int> DeepNestingOrder(int count, int& depth) {
  std::vector<int> value(static_cast<size_t>(count), count);  // count: still open
  std::vector<int> item(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) item[static_cast<size_t>(k)] = k;
  int fixed = 0, candidate = -1;
  auto compare = [&](int x, int y) {
    int& vx = value[static_cast<size_t>(x)];
    int& vy = value[static_cast<size_t>(y)];
    if (vx == count && vy == count) (x == candidate ? vx : vy) = fixed++;
    if (vx == count) candidate = x;
    else if (vy == count) candidate = y;
    return vx - vy;
  };
  depth = 0;
  std::function<void(int, int, int)> partition = [&](int lo, int hi, int level) {
    depth = std::max(depth, level);
    int i = lo, j = hi;
    int pivot = item[static_cast<size_t>((lo + hi) / 2)];
    do {
      while (compare(item[static_cast<size_t>(i)], pivot) < 0 && i < hi) ++i;
      while (compare(item[static_cast<size_t>(j)], pivot) > 0 && j > lo) --j;
      if (j >= i) {
        std::swap(item[static_cast<size_t>(i)], item[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (j >= i);
    if (j > lo) partition(lo, j, level + 1);
    if (i < hi) partition(i, hi, level + 1);
  };
  partition(0, count - 1, 1);
  for (int& v : value)
    if (v == count) v = fixed++;
  return value;
}

// Random keys, enough for several sorted runs of the sort's memory, against a
// plain sort of the blank-filled keys in memory; with /ND too.
TEST(RostrimRun, RandomKeysInSeveralRunsSortAsBlankFilled) {
  std::vector<std::string> lines = RandomAddressLines(320000, 1204);
  std::string member;
  for (const std::string& line : lines) member += line + "\r\n";
  const int count = static_cast<int>(lines.size());
  CheckRun({"random keys", member, {}, {}, RewrittenLines(lines), count});
  CheckRun({"random keys, /ND", member, {}, {"/ND"}, RewrittenLines(lines, true), count});
}

// One line of 32 KB among a list of 2.3 MB: the sort index takes about the size
// of the keys, whatever the longest one. Shown by a limit on the size of every
// file the run writes (the harness's RLIMIT_FSIZE) of the member file's own size:
// neither work file grows beyond it, so the run fits a file system with room for
// twice the list beside it (a 64 MiB one with room to spare).
TEST(RostrimRun, OneLongLineDoesNotWidenTheSortIndex) {
  constexpr int kAddresses = 120000;
  const std::string junk = std::string(32000, 'j') + "@junk";
  std::string member = junk + "\r\n", rewritten = junk + "\r\n";
  for (int k = 0; k < kAddresses; ++k) {
    char local[32];
    std::snprintf(local, sizeof local, "m%06d", kAddresses - 1 - k);
    member += std::string(local) + "@Site.TEST\r\n";
  }
  for (int k = 0; k < kAddresses; ++k) {
    char local[32];
    std::snprintf(local, sizeof local, "m%06d", k);
    rewritten += std::string(local) + "@site.test\r\n";
  }
  ASSERT_GT(member.size(), 2300000u);
  TempDrive drive;
  drive.Write("SALES.LST", member);
  RunOptions options;
  options.fileSizeLimit = static_cast<long>(member.size());
  RunResult run = RunTool("rostrim", {"SALES.LST"}, drive, options);
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(run.out, kHead + Reading("SALES.LST") + Progress(kAddresses + 1));
  EXPECT_TRUE(drive.Read("SALES.LST") == rewritten);
  EXPECT_TRUE(drive.Read("SALES.bak") == member);
}

// The order of keys, as a table of member lines in ascending order: keys compare as
// if the shorter were filled with blanks, so a byte below the blank where the
// other key has ended sorts first and trailing blanks count for nothing, also
// beyond 126 bytes. The list is given reversed and shuffled, with and without /ND.
TEST(RostrimRun, KeyOrderTable) {
  const std::string a124(124, 'a');
  struct Row {
    std::string line, rewritten;
    bool repeat = false;  // its key equals the one of the row before
  };
  const Row rows[] = {
      {std::string("\x01@"), std::string("\x01@")},     // key "@", 1: below the blank where "@" ends
      {"@", "@"},                                        // both parts empty
      {"!@", "!@"},
      {std::string("ann@site\x01"), std::string("ann@site\x01")},
      {"ann@site  ", "ann@site"},                        // trailing blanks of the line: before "@"
      {"a@site.x", "a@site.x"},
      {"Ann@site", "Ann@site"},
      {std::string("ann\0@site", 9), std::string("ann\0@site", 9)},
      {"ann\t@site", "ann\t@site"},
      {"ann@site", "ann@site"},
      {"ann@SITE", "ann@site", true},
      {"ann  @site", "ann@site", true},                  // trailing blanks of the key
      {"ann !@site", "ann !@site"},
      {"ann!@site", "ann!@site"},
      {"ann" + a124 + "\x01@site", "ann" + a124 + "\x01@site"},  // keys beyond 126 bytes
      {"ann" + a124 + "@site", "ann" + a124 + "@site"},
      {"ann" + a124 + "   @site", "ann" + a124 + "@site", true},
      {"ann" + a124 + " b@site", "ann" + a124 + " b@site"},
      {"bob@site", "bob@site"},
  };
  std::vector<std::string> reversed, shuffled;
  for (const Row& row : rows) reversed.insert(reversed.begin(), row.line);
  for (size_t k = 0; k < std::size(rows); ++k) shuffled.push_back(rows[(k * 7) % std::size(rows)].line);
  std::string all, once;
  for (const Row& row : rows) {
    all += row.rewritten + "\r\n";
    if (!row.repeat) once += row.rewritten + "\r\n";
  }
  for (const auto* order : {&reversed, &shuffled}) {
    std::string member;
    for (const std::string& line : *order) member += line + "\r\n";
    const int lines = static_cast<int>(order->size());
    CheckRun({"key order table", member, {}, {}, all, lines});
    CheckRun({"key order table, /ND", member, {}, {"/ND"}, once, lines});
  }
}

// The inputs that defeated the middle-pivot partition sort, nesting deeper than it
// allowed, are sorted like any other list: organ pipe, interleaved sorted runs, the
// adversary's orders, and a sorted list merged with itself as the include file.
TEST(RostrimRun, OrdersThatNestedTooDeepAreSorted) {
  int depth = 0;
  std::vector<int> deep = DeepNestingOrder(6000, depth);
  ASSERT_GT(depth, 2500);  // the input really did nest deep
  std::vector<int> deeper = DeepNestingOrder(20000, depth);
  ASSERT_GT(depth, 8000);
  const RunCase cases[] = {
      SortCase("organ pipe of 6000", Numbered(6000, [](int k) { return k < 3000 ? k : 6000 - k; })),
      SortCase("two interleaved sorted runs", Numbered(6000, [](int k) { return k % 2 == 0 ? k / 2 : 3000 + k / 2; })),
      SortCase("adversary of 6000", Numbered(6000, [&](int k) { return deep[static_cast<size_t>(k)]; })),
      SortCase("adversary of 20000", Numbered(20000, [&](int k) { return deeper[static_cast<size_t>(k)]; })),
  };
  for (const RunCase& c : cases) CheckRun(c);

  std::vector<std::string> sorted = Numbered(2000, [](int k) { return k; });
  std::string list;
  for (const std::string& line : sorted) list += line + "\r\n";
  CheckRun({"sorted list with itself as the include file, /ND", list, list, {"/ND"},
            SortCase("", sorted).rewritten, 4000});
}

}  // namespace
}  // namespace rost::testing
