// Input that a line-by-line reading would take for something else and so lose
// addresses from: data after an end-of-file mark, lines that end in LF alone, and
// a "/ND" that is part of a host path. Such a list is refused untouched, or tidied
// exactly as named; nothing else on the drive changes and no work file is left.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fault_run.h"

namespace rost::testing {
namespace {

// Each expected output below starts with this banner, those of refused runs included.
const std::string kHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n");
const std::string kMemberArg = "C:\\LISTS\\SALES.LST";
const std::string kIncludeArg = "C:\\LISTS\\ADD.LST";
// Bytes that no run would write itself, so a backup left alone and a backup replaced can be told
// apart.
const std::string kOldBackup = Crlf("the backup of an earlier run\n");

std::string Reading(const std::string& name) { return "* Reading input file: " + name + "\r\n"; }
// `lines` is the number of lines read, not of addresses kept. Three lines of which one is empty,
// or of which "/ND" drops one as a repeat, still give 3.
std::string Done(int lines) { return "* " + std::to_string(lines) + " Addresses, Sorting, Writing, Done.\r\n"; }
std::string DataAfterMark(const std::string& name) {
  return "* Error: \"" + name + "\" holds data after an end-of-file mark (Ctrl-Z).\r\n";
}
std::string LineFeeds(const std::string& name) {
  return "* Error: The lines of \"" + name +
         "\" must end in CR LF; convert it first, for example with unix2dos (Debian package dos2unix).\r\n";
}

// `count` address lines "memberN@siteM.test", each ended by `end`.
std::string Addresses(int count, const std::string& end, int from = 0) {
  std::string bytes;
  for (int k = from; k < from + count; ++k)
    bytes += "member" + std::to_string(k) + "@site" + std::to_string(k % 7) + ".test" + end;
  return bytes;
}

// Ten addresses, one holding a Ctrl-Z, then 990 more: 1,001 lines.
std::string WithCtrlZInTheEleventh() {
  // The mark stands in the middle of an address, with a CR LF line end after it. A reader that
  // took it for the end of the file would keep ten whole addresses and lose the 990 behind it.
  return Addresses(10, "\r\n") + "evil\x1a@attacker.example\r\n" + Addresses(990, "\r\n", 10);
}

// Round brackets matter here: they choose the constructor that repeats one character, giving
// 307,200 bytes, where braces would ask for a list of characters.
const std::string kBlockOfPadding(300 * 1024, '\x1a');  // more than one read block

struct InputCase {
  const char* name;
  std::string member;
  // Without a value, no include file is written and rostrim gets the member file as its only
  // argument.
  std::optional<std::string> include;
  int status;
  std::string out;                      // after the banner lines
  // No value means that the drive must stay as it was. An empty string is something else: the run
  // succeeds and leaves an empty member file, as for the file of padding only.
  std::optional<std::string> rewritten; // the member file after a tidied run
};

std::vector<InputCase> InputCases() {
  // One copy is 26,490 bytes. The case that joins nine of them puts 238,410 bytes of well-formed
  // lines ahead of its single bare line feed.
  const std::string crlfList = Addresses(1200, "\r\n");  // about 30 KiB
  const std::string lfSmall = "b@site.test\nann@site.test\n";
  // These 42,890 bytes hold no CR at all, so a reader that looks for CR LF meets them as one line.
  const std::string lfLarge = Addresses(2000, "\n");     // past the longest line
  // The reading line names the member file even where the include file is refused, and a refusal
  // prints no address count. In a tidied run the count covers both files: b@x in one and a@x in
  // the other give 2. The literal "\x1a" "c@x\n" is split because a hex escape takes in every hex
  // digit that follows, and c is one.
  return {
      {"Ctrl-Z inside the 11th of 1,001 member lines", WithCtrlZInTheEleventh(), {}, 1,
       Reading(kMemberArg) + DataAfterMark(kMemberArg), {}},
      {"Ctrl-Z inside an address of the include file", Crlf("b@x\n"), WithCtrlZInTheEleventh(), 1,
       Reading(kMemberArg) + DataAfterMark(kIncludeArg), {}},
      {"Ctrl-Z padding after the member file's data", Crlf("b@x\na@x\n") + std::string(5, '\x1a'), {}, 0,
       Reading(kMemberArg) + Done(2), Crlf("a@x\nb@x\n")},
      {"Ctrl-Z padding longer than a read block", Crlf("b@x\na@x\n") + kBlockOfPadding, {}, 0,
       Reading(kMemberArg) + Done(2), Crlf("a@x\nb@x\n")},
      {"a file of Ctrl-Z padding only", kBlockOfPadding, {}, 0, Reading(kMemberArg) + Done(0), ""},
      {"data after a block of Ctrl-Z padding", Crlf("a@x\n") + kBlockOfPadding + "z@x\r\n", {}, 1,
       Reading(kMemberArg) + DataAfterMark(kMemberArg), {}},
      {"a line feed after the mark is data after it", Crlf("a@x\n") + "\x1a\x1a\n", {}, 1,
       Reading(kMemberArg) + DataAfterMark(kMemberArg), {}},
      {"Ctrl-Z padding after the include file's data", Crlf("b@x\n"), Crlf("a@x\n") + "\x1a\x1a", 0,
       Reading(kMemberArg) + Done(2), Crlf("a@x\nb@x\n")},
      {"Ctrl-Z padding in both, data after it in the include file", Crlf("b@x\n\x1a"), Crlf("a@x\n\x1a" "c@x\n"), 1,
       Reading(kMemberArg) + DataAfterMark(kIncludeArg), {}},
      {"a small member file of bare line feeds", lfSmall, {}, 1, Reading(kMemberArg) + LineFeeds(kMemberArg), {}},
      {"a member file of bare line feeds past the longest line", lfLarge, {}, 1,
       Reading(kMemberArg) + LineFeeds(kMemberArg), {}},
      {"a small include file of bare line feeds", Crlf("b@x\n"), lfSmall, 1,
       Reading(kMemberArg) + LineFeeds(kIncludeArg), {}},
      {"an include file of bare line feeds past the longest line", Crlf("b@x\n"), lfLarge, 1,
       Reading(kMemberArg) + LineFeeds(kIncludeArg), {}},
      {"one bare line feed in a header line", Crlf("Welcome\n") + "to the list\n" + Crlf("CLOSED\nb@x\n"), {}, 1,
       Reading(kMemberArg) + "* Closed list found - not sorting top of file\r\n" + LineFeeds(kMemberArg), {}},
      {"one bare line feed after more than a read block of lines",
       crlfList + crlfList + crlfList + crlfList + crlfList + crlfList + crlfList + crlfList + crlfList +
           "x@y\nz@y\r\n",
       {}, 1, Reading(kMemberArg) + LineFeeds(kMemberArg), {}},
      {"LF after CR CR ends an empty line", "b@x\r\r\na@x\r\n", {}, 0, Reading(kMemberArg) + Done(3),
       Crlf("a@x\nb@x\n")},
  };
}

// Each case gets a drive of its own, and the run must match in exit status, printed text and the
// complete contents of the drive.
TEST(RostrimMisreadInput, RefusedUntouchedOrTidiedAsToday) {
  for (const InputCase& c : InputCases()) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.Write("LISTS/SALES.LST", c.member);
    // With a backup already there, a refused run must leave it alone and a tidied run must replace
    // it.
    drive.Write("LISTS/SALES.bak", kOldBackup);
    std::vector<std::string> args = {kMemberArg};
    if (c.include) {
      drive.Write("LISTS/ADD.LST", *c.include);
      args.push_back(kIncludeArg);
    }
    // Taken before the run, so that a file the run adds, drops or alters without being expected to
    // shows up as a difference.
    auto expected = EntriesOf(drive);
    if (c.rewritten) {
      expected["LISTS/SALES.LST"] = *c.rewritten;
      // The backup is the member file byte for byte, Ctrl-Z padding included, although the
      // rewritten file has lost that padding.
      expected["LISTS/SALES.bak"] = c.member;
    }
    RunResult run = RunToEnd({ReleaseProgram("rostrim"), args, "", "", ""}, drive);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kHead + c.out);
    // Refusals belong to the program's ordinary output; nothing may reach the screen.
    EXPECT_EQ(run.screen, "");
    EXPECT_EQ(SnapshotDifference(expected, EntriesOf(drive)), "");
  }
}

// The switch as a user meets it: which file is tidied, whether repeats went, and
// that no other file changed (each case keeps beside the named file the file a
// "/ND" cut out of the path would name).
TEST(RostrimMisreadInput, SwitchNeverCutOutOfAPath) {
  // The repeated b@y shows whether the switch was obeyed: three sorted lines without it, two with
  // it.
  const std::string list = Crlf("b@y\na@x\nb@y\n");
  const std::string sorted = Crlf("a@x\nb@y\nb@y\n");
  const std::string unique = Crlf("a@x\nb@y\n");
  struct Case {
    const char* name;
    // Handed over as one single argument, blanks included, so rostrim itself has to find the
    // switch in it.
    std::string tail;
    // It matters for "/NDA.LST": with "/ND" cut out, A.LST would be looked up in the current
    // directory, so that case runs in LISTS, where an A.LST waits.
    std::string cwd;
    // For C:/LISTS/NDA.LST the second file is LISTSA.LST, which is what remains of the path once
    // "/ND" is taken out.
    std::vector<std::string> files;  // each holds the list
    int status;
    std::string out;                   // after the banner lines
    // Empty when the run must change nothing. The member file keeps the case it has on the drive,
    // while the backup takes the case typed: lists/nda.lst rewrites LISTS/NDA.LST and makes
    // LISTS/nda.bak.
    std::map<std::string, std::string> changed;  // files after the run, beside the others as they were
  };
  // A "/ND" glued to a name does count as the switch when the path as typed names no file:
  // SALES.LST/NDX becomes SALES.LSTX without repeats. Only one switch is taken out, so a second
  // "/ND" is looked up as a file and the run ends with status 1.
  const Case cases[] = {
      {"drive and / separators", "C:/LISTS/NDA.LST", "", {"LISTS/NDA.LST", "LISTSA.LST"}, 0,
       Reading("C:/LISTS/NDA.LST") + Done(3), {{"LISTS/NDA.LST", sorted}, {"LISTS/NDA.bak", list}}},
      {"a host path", "/tmp/x/nd/news.lst", "", {"tmp/x/nd/news.lst", "tmp/x/news.lst"}, 0,
       Reading("/tmp/x/nd/news.lst") + Done(3), {{"tmp/x/nd/news.lst", sorted}, {"tmp/x/nd/news.bak", list}}},
      {"a relative path of an existing file", "lists/nda.lst", "", {"LISTS/NDA.LST", "listsa.lst"}, 0,
       Reading("lists/nda.lst") + Done(3), {{"LISTS/NDA.LST", sorted}, {"LISTS/nda.bak", list}}},
      {"an existing file at the root", "/NDA.LST", "LISTS", {"NDA.LST", "LISTS/A.LST"}, 0,
       Reading("/NDA.LST") + Done(3), {{"NDA.LST", sorted}, {"NDA.bak", list}}},
      {"the switch after a path holding /nd", "C:/LISTS/NDA.LST /nd", "", {"LISTS/NDA.LST", "LISTSA.LST"}, 0,
       Reading("C:/LISTS/NDA.LST") + Done(3), {{"LISTS/NDA.LST", unique}, {"LISTS/NDA.bak", list}}},
      {"/ND before", "/ND C:\\X.LST", "", {"X.LST"}, 0, Reading("C:\\X.LST") + Done(3),
       {{"X.LST", unique}, {"X.bak", list}}},
      {"/ND after", "C:\\X.LST /ND", "", {"X.LST"}, 0, Reading("C:\\X.LST") + Done(3),
       {{"X.LST", unique}, {"X.bak", list}}},
      {"/ND glued on", "C:\\X.LST/ND", "", {"X.LST"}, 0, Reading("C:\\X.LST") + Done(3),
       {{"X.LST", unique}, {"X.bak", list}}},
      {"lower case before", "/nd SALES.LST", "", {"SALES.LST"}, 0, Reading("SALES.LST") + Done(3),
       {{"SALES.LST", unique}, {"SALES.bak", list}}},
      {"only the first /ND goes", "/ND /ND SALES.LST", "", {"SALES.LST"}, 1, "*Error: File not found \"/ND\"\r\n",
       {}},
      {"/ND inside a word", "SALES.LST/NDX", "", {"SALES.LST", "SALES.LSTX"}, 0, Reading("SALES.LSTX") + Done(3),
       {{"SALES.LSTX", unique}, {"SALES.bak", list}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.MakeDirectory("LISTS");
    for (const std::string& file : c.files) drive.Write(file, list);
    auto expected = EntriesOf(drive);
    // Overwrites the entry of the tidied file and adds its backup; the files not named here keep
    // the original list as their expected contents.
    for (const auto& [file, bytes] : c.changed) expected[file] = bytes;
    RunResult run = RunToEnd({ReleaseProgram("rostrim"), {c.tail}, c.cwd, "", ""}, drive);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kHead + c.out);
    EXPECT_EQ(run.screen, "");
    EXPECT_EQ(SnapshotDifference(expected, EntriesOf(drive)), "");
  }
}

}  // namespace
}  // namespace rost::testing
