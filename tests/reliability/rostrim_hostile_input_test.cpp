// rostrim on hostile and odd input: bytes no member file should hold, entries that
// are no files, files it may not change, and names of odd length and make. Each run
// either tidies the list or refuses it; a refused list is left as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>

#include "fault_run.h"

namespace rost::testing {
namespace {

const std::string kHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n");

std::string Reading(const std::string& name) { return "* Reading input file: " + name + "\r\n"; }
std::string Done(int lines) { return "* " + std::to_string(lines) + " Addresses, Sorting, Writing, Done.\r\n"; }
std::string NotFound(const std::string& name) { return "*Error: File not found \"" + name + "\"\r\n"; }
std::string DataAfterMark(const std::string& name) {
  return "* Error: \"" + name + "\" holds data after an end-of-file mark (Ctrl-Z).\r\n";
}
std::string LineFeeds(const std::string& name) {
  return "* Error: The lines of \"" + name +
         "\" must end in CR LF; convert it first, for example with unix2dos (Debian package dos2unix).\r\n";
}

const std::string kOldBackup = Crlf("the backup of an earlier run\n");

struct HostileCase {
  const char* name;
  std::function<void(const TempDrive&)> setup;  // on top of LISTS/SALES.bak, the old backup
  std::vector<std::string> args;
  int status;
  std::string out;                              // after the banner lines
  std::string screen;                           // start of the screen output; empty: none
  // The files afterwards, beside the old backup; when empty, every file is as the setup left it.
  std::map<std::string, std::string> files;
};

void Member(const TempDrive& drive, const std::string& bytes) { drive.Write("LISTS/SALES.LST", bytes); }

const std::string kMemberArg = "C:\\LISTS\\SALES.LST";
const std::string kLongDirectory = "LISTS/" + std::string(130, 'D');
const std::string kLongArg = "C:\\LISTS\\" + std::string(130, 'D') + "\\SALES.LST";
const std::string kDeepDirectory = std::string(100, 'P') + "/" + std::string(100, 'Q') + "/" + std::string(100, 'R');
const std::string kDeepArg =
    "C:\\" + std::string(100, 'P') + "\\" + std::string(100, 'Q') + "\\" + std::string(100, 'R') + "\\SALES.LST";
const std::string kTooLongArg = "C:\\LISTS\\" + std::string(300, 'N') + ".LST";

// A file of "a@x" lines, for the cases where only the name is odd.
const std::string kTwo = Crlf("b@x\na@x\n");
const std::string kTwoSorted = Crlf("a@x\nb@x\n");

std::vector<HostileCase> Cases() {
  return {
      {"NUL bytes are kept and sort below every other byte",
       [](const TempDrive& d) { Member(d, std::string("ann\0@site.test\r\n\0\0\0\r\nbob@si\0te.test\r\n", 37)); },
       {kMemberArg}, 0, Reading(kMemberArg) + Done(3), "",
       {{"LISTS/SALES.LST", std::string("bob@si\0te.test\r\nann\0@site.test\r\n", 32)},
        {"LISTS/SALES.bak", std::string("ann\0@site.test\r\n\0\0\0\r\nbob@si\0te.test\r\n", 37)}}},
      {"one line of 32751 bytes is refused with error 15",
       [](const TempDrive& d) { Member(d, std::string(32751, 'x')); }, {kMemberArg}, 1, Reading(kMemberArg),
       "\r\nError 15 in ReadLine", {}},
      {"only Ctrl-Z: no lines at all", [](const TempDrive& d) { Member(d, "\x1a"); }, {kMemberArg}, 0,
       Reading(kMemberArg) + Done(0), "", {{"LISTS/SALES.LST", ""}, {"LISTS/SALES.bak", "\x1a"}}},
      {"Ctrl-Z padding ends the data", [](const TempDrive& d) { Member(d, Crlf("b@x\n\x1a\x1a")); }, {kMemberArg}, 0,
       Reading(kMemberArg) + Done(1), "", {{"LISTS/SALES.LST", Crlf("b@x\n")}, {"LISTS/SALES.bak", Crlf("b@x\n\x1a\x1a")}}},
      {"data after Ctrl-Z is refused", [](const TempDrive& d) { Member(d, Crlf("b@x\n\x1a" "a@x\n")); }, {kMemberArg},
       1, Reading(kMemberArg) + DataAfterMark(kMemberArg), "", {}},
      {"line feeds alone are refused", [](const TempDrive& d) { Member(d, "b@site.test\nann@site.test\n"); },
       {kMemberArg}, 1, Reading(kMemberArg) + LineFeeds(kMemberArg), "", {}},
      {"only line feeds are refused", [](const TempDrive& d) { Member(d, "\n\n\n"); }, {kMemberArg}, 1,
       Reading(kMemberArg) + LineFeeds(kMemberArg), "", {}},
      {"a directory as the member file", [](const TempDrive& d) { d.MakeDirectory("LISTS/SALES.LST"); },
       {kMemberArg}, 1, NotFound(kMemberArg), "", {}},
      {"a fifo as the member file",
       [](const TempDrive& d) { ASSERT_EQ(mkfifo(d.Host("LISTS/SALES.LST").c_str(), 0644), 0); }, {kMemberArg}, 1,
       NotFound(kMemberArg), "", {}},
      {"a fifo as the include file",
       [](const TempDrive& d) {
         Member(d, kTwo);
         ASSERT_EQ(mkfifo(d.Host("INCL.LST").c_str(), 0644), 0);
       },
       {kMemberArg, "C:\\INCL.LST"}, 1, NotFound("C:\\INCL.LST"), "", {}},
      {"a read-only member file is tidied",
       [](const TempDrive& d) {
         Member(d, kTwo);
         d.MakeReadOnly("LISTS/SALES.LST");
       },
       {kMemberArg}, 0, Reading(kMemberArg) + Done(2), "", {{"LISTS/SALES.LST", kTwoSorted}, {"LISTS/SALES.bak", kTwo}}},
      {"a read-only old backup stops the run with error 75 before the member file is touched",
       [](const TempDrive& d) {
         Member(d, kTwo);
         d.MakeReadOnly("LISTS/SALES.bak");
       },
       {kMemberArg}, 1, Reading(kMemberArg) + "* 2 Addresses, Sorting, Writing", "\r\nError 75 in DeleteFiles", {}},
      {"\"..\" inside the path", [](const TempDrive& d) { Member(d, kTwo); }, {"C:\\LISTS\\..\\LISTS\\SALES.LST"}, 0,
       Reading("C:\\LISTS\\..\\LISTS\\SALES.LST") + Done(2), "",
       {{"LISTS/SALES.LST", kTwoSorted}, {"LISTS/SALES.bak", kTwo}}},
      {"\"..\" never climbs above the drive's root", [](const TempDrive& d) { d.Write("SALES.LST", kTwo); },
       {"C:\\..\\..\\SALES.LST"}, 0, Reading("C:\\..\\..\\SALES.LST") + Done(2), "",
       {{"SALES.LST", kTwoSorted}, {"SALES.bak", kTwo}}},
      {"a name too long to rename is refused before anything is touched",
       [](const TempDrive& d) { d.Write(kLongDirectory + "/SALES.LST", kTwo); }, {kLongArg}, 1, "",
       "\r\nError 64 in RenameFile", {}},
      {"a path of more than 255 characters: no file under its first 255 is opened or made",
       [](const TempDrive& d) { d.Write(kDeepDirectory + "/SALES.LST", kTwo); }, {kDeepArg}, 1, "",
       "\r\nError 64 in RenameFile", {}},
      {"a name longer than the host takes is not found", [](const TempDrive& d) { Member(d, kTwo); }, {kTooLongArg},
       1, NotFound(kTooLongArg), "", {}},
      {"control bytes in a name not found are shown in caret form", [](const TempDrive& d) { Member(d, kTwo); },
       {"C:\\LISTS\\\x1b]0;owned\x07.LST"}, 1, NotFound("C:\\LISTS\\^[]0;owned^G.LST"), "", {}},
      {"control bytes in the name of a member file tidied: shown in caret form, kept in the names",
       [](const TempDrive& d) { d.Write("LISTS/\x1b[2J\x7f.LST", kTwo); }, {"C:\\LISTS\\\x1b[2J\x7f.LST"}, 0,
       Reading("C:\\LISTS\\^[[2J^?.LST") + Done(2), "",
       {{"LISTS/\x1b[2J\x7f.LST", kTwoSorted}, {"LISTS/\x1b[2J\x7f.bak", kTwo}}},
      {"a control byte in a name too long to rename: the fatal error report shows it in caret form",
       [](const TempDrive& d) { d.Write(kLongDirectory + "\x1b/SALES.LST", kTwo); },
       {"C:\\LISTS\\" + std::string(130, 'D') + "\x1b\\SALES.LST"}, 1, "",
       "\r\nError 64 in RenameFile C:\\LISTS\\" + std::string(130, 'D') + "^[\\SALES.LST to ", {}},
      {"bytes 128-255 in the names",
       [](const TempDrive& d) {
         d.Write("LISTS/SAL\x82S.LST", kTwo);
         d.Write("\xE1\xE9\xFF.LST", Crlf("c@x\n"));
       },
       {"C:\\LISTS\\SAL\x82S.LST", "C:\\\xE1\xE9\xFF.LST"}, 0, Reading("C:\\LISTS\\SAL\x82S.LST") + Done(3), "",
       {{"LISTS/SAL\x82S.LST", Crlf("a@x\nb@x\nc@x\n")}, {"LISTS/SAL\x82S.bak", kTwo},
        {"\xE1\xE9\xFF.LST", Crlf("c@x\n")}}},
  };
}

TEST(RostrimHostileInput, TidiedOrRefusedUntouched) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.Write("LISTS/SALES.bak", kOldBackup);
    c.setup(drive);
    auto before = EntriesOf(drive);
    RunResult run = RunToEnd({ReleaseProgram("rostrim"), c.args, "", "", ""}, drive);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kHead + c.out);
    if (c.screen.empty())
      EXPECT_EQ(run.screen, "");
    else
      EXPECT_EQ(run.screen.substr(0, c.screen.size()), c.screen) << run.screen;
    auto after = EntriesOf(drive);
    after.erase("rostrim.ndx");
    after.erase("rostrim.tmp");
    if (c.files.empty()) {
      EXPECT_EQ(SnapshotDifference(before, after), "");
    } else {
      for (const auto& [name, bytes] : c.files) {
        EXPECT_EQ(drive.Read(name), bytes) << name;
        after.erase(name);
      }
      if (c.files.count("LISTS/SALES.bak") == 0) {
        EXPECT_EQ(after["LISTS/SALES.bak"], kOldBackup);
      }
      after.erase("LISTS/SALES.bak");
      after.erase("LISTS/");
      EXPECT_TRUE(after.empty()) << SnapshotDifference({}, after);
    }
    if (c.status == 0) {
      EXPECT_FALSE(drive.Exists("rostrim.ndx") || drive.Exists("rostrim.tmp"));
    }
  }
}

// The lines of a member file as the scan reads them: a line ends at CR (a line
// feed right after it belongs to the line end), and Ctrl-Z ends the data.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::string data = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t cr = data.find('\r', start);
    if (cr == std::string::npos) cr = data.size();
    lines.push_back(data.substr(start, cr - start));
    start = cr + 1;
    if (start < data.size() && data[start] == '\n') ++start;
  }
  return lines;
}

TEST(RostrimHostileInput, BinaryGarbage) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string garbage;
    uint32_t state = seed;
    for (int k = 0; k < 6000; ++k) {
      state = state * 1103515245u + 12345u;
      garbage += static_cast<char>(state >> 16);
    }
    // Ctrl-Z ends the data: keep it out of all but the last quarter, and pad the
    // file with it from the first one on (data after it is refused). A line feed
    // that does not follow a CR is refused too: it becomes an "@".
    for (size_t k = 0; k < garbage.size() * 3 / 4; ++k)
      if (garbage[k] == '\x1a') garbage[k] = '@';
    size_t mark = garbage.find('\x1a');
    if (mark != std::string::npos) garbage.replace(mark, std::string::npos, garbage.size() - mark, '\x1a');
    for (size_t k = 0; k < garbage.size(); ++k)
      if (garbage[k] == '\n' && (k == 0 || garbage[k - 1] != '\r')) garbage[k] = '@';
    size_t addressLines = 0;
    for (const std::string& line : LinesOf(garbage))
      if (line.find('@') != std::string::npos) ++addressLines;

    TempDrive drive;
    drive.Write("LISTS/SALES.LST", garbage);
    RunResult run = RunToEnd({ReleaseProgram("rostrim"), {kMemberArg}, "", "", ""}, drive);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(run.out.substr(0, kHead.size() + Reading(kMemberArg).size()), kHead + Reading(kMemberArg));
    EXPECT_EQ(run.out.substr(run.out.size() - 9), ", Done.\r\n");
    EXPECT_EQ(drive.Read("LISTS/SALES.bak"), garbage);
    // One line, ended by CR LF, per address line read, each holding its "@".
    std::string rewritten = drive.Read("LISTS/SALES.LST");
    ASSERT_TRUE(rewritten.empty() || rewritten.substr(rewritten.size() - 2) == "\r\n");
    std::vector<std::string> lines = LinesOf(rewritten);
    EXPECT_EQ(lines.size(), addressLines);
    for (const std::string& line : lines) EXPECT_NE(line.find('@'), std::string::npos);
  }
}

// A member file in a directory the process may not write: the run says so before
// it reads or sorts anything, with the report its rename to the backup name would
// end with, and the host's view of the directory; the member file stays as it was.
// The work files lie in the current directory, which the process may write.
TEST(RostrimHostileInput, MemberFileInADirectoryThatCannotBeWritten) {
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kTwo);
  ASSERT_EQ(chmod(drive.Root().c_str(), 0777), 0);
  ASSERT_EQ(chmod(drive.Host("LISTS").c_str(), 0555), 0);
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) {
    // root may write every directory: the run goes to an unprivileged user.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "running as root and there is no user nobody to run as";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    if (access(ReleaseProgram("rostrim").c_str(), F_OK) != 0) GTEST_SKIP() << "no program";
  }
  // The build may lie below a directory that only root may enter: the user runs a
  // copy of the program from a directory that everyone may read.
  char programDir[] = "/tmp/rostprog-XXXXXX";
  ASSERT_NE(mkdtemp(programDir), nullptr);
  ASSERT_EQ(chmod(programDir, 0755), 0);
  const std::string program = std::string(programDir) + "/rostrim";
  std::filesystem::copy_file(ReleaseProgram("rostrim"), program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  auto before = EntriesOf(drive);

  char outName[] = "/tmp/rostout-XXXXXX";
  char screenName[] = "/tmp/rostscr-XXXXXX";
  int out = mkstemp(outName), screen = mkstemp(screenName);
  std::string root = drive.Root();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(out, 1);
    dup2(screen, 2);
    if (setgid(gid) != 0 || setuid(uid) != 0 || chdir(root.c_str()) != 0) _exit(126);
    setenv("DOS_DRIVE_C", root.c_str(), 1);
    execl(program.c_str(), program.c_str(), "C:\\LISTS\\SALES.LST", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(out);
  close(screen);
  std::string outText = ReadWholeFile(outName), screenText = ReadWholeFile(screenName);
  unlink(outName);
  unlink(screenName);
  std::filesystem::remove_all(programDir);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126) GTEST_SKIP() << "cannot run as an unprivileged user";

  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(outText, kHead);
  EXPECT_EQ(screenText, "\r\nError 75 in RenameFile C:\\LISTS\\SALES.LST\r\nrostrim: " + drive.Host("LISTS") +
                            ": Permission denied\n");
  EXPECT_EQ(SnapshotDifference(before, EntriesOf(drive)), "");
}

}  // namespace
}  // namespace rost::testing
