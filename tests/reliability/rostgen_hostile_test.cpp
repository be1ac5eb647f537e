// rostgen and runbat against a local user who writes a list control file or the
// directory that holds ROSTJOBS.BAT, as that user would attack them: member paths
// that name the server's own files or smuggle in a second argument, and links
// planted under ROSTJOBS.BAT and rostrim.log that point at files outside the drive.
// Each case checks the files outside untouched, the exit status and the output.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fault_run.h"

namespace rost::testing {
namespace {

const std::string kBatch = "TOOLS/ROSTJOBS.BAT";
const std::string kOldBatch = Crlf("@echo off\necho an old batch file\n");
const std::string kNewsLine = "ROSTRIM %1 C:\\LISTS\\NEWS.LST >> rostrim.log\r\n";
const std::string kNewsMembers = Crlf("b@news.test\na@news.test\n");
const std::string kNewsSorted = Crlf("a@news.test\nb@news.test\n");
const std::string kSecret = Crlf("root@secret.test\n");
const std::string kOutsideBytes = "a root file outside the drive\n";

// The server: the list HOLD, whose ADDRESSES= line is the attacker's, and the list
// NEWS after it. ROSTJOBS.BAT and rostrim.log lie in C:\TOOLS.
void WriteServer(const TempDrive& drive, const std::string& holdAddresses) {
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT",
              Crlf("; postmaster@server.test\nLIST HOLD C:\\ORVA\\HOLD.CTL\nLIST NEWS C:\\ORVA\\NEWS.CTL\n"));
  drive.Write("ORVA/HOLD.CTL", "ADDRESSES=" + holdAddresses + "\r\n");
  drive.Write("ORVA/NEWS.CTL", Crlf("ADDRESSES=C:\\LISTS\\NEWS.LST\n"));
  drive.Write("ORVA/SECRET", kSecret);
  drive.Write("LISTS/NEWS.LST", kNewsMembers);
  drive.Write("LISTS/B.LST", Crlf("owner@b.test\n"));
  drive.Write(kBatch, kOldBatch);
}

const std::vector<std::string> kArgs = {"C:\\ORVA\\ORVA.CTL"};

RunResult RunRostgen(const TempDrive& drive, const std::string& fault = "") {
  return RunToEnd({fault.empty() ? ReleaseProgram("rostgen") : FaultProgram("rostgen"), kArgs, "TOOLS", fault, ""},
                  drive);
}

RunResult RunBatchFile(const TempDrive& drive) {
  return RunToEnd({ReleaseProgram("runbat"), {"ROSTJOBS.BAT"}, "TOOLS", "", ""}, drive);
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A host file outside every drive, owned by the test's user (root in CI).
struct OutsideFile {
  ScratchDirectory scratch;
  std::string path = scratch.File("outside");
  OutsideFile() {
    std::string bytes = kOutsideBytes;
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    chmod(path.c_str(), 0644);
  }
  bool Untouched() const {
    struct stat info;
    return ReadWholeFile(path) == kOutsideBytes && stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == 0644;
  }
};

// The attacker's ADDRESSES= line: the list HOLD gets no batch lines and an error
// line, the run ends with status 1, NEWS is written as ever, and running the batch
// file sorts NEWS and changes no server file.
TEST(RostgenHostile, MemberPathsThatNameServerFilesOrHoldBlanks) {
  auto unusable = [](const std::string& path) {
    return "* Error: Member file name not usable in a batch file (" + path + ")";
  };
  auto serverFile = [](const std::string& path) {
    return "* Error: Member file is one of the server's own files (" + path + ")";
  };
  struct Case {
    const char* name;
    std::string addresses;
    std::string error;
    std::function<void(const TempDrive&)> setup;  // beyond the server
  };
  const std::vector<Case> cases = {
      {"ORVA.CTL", "C:\\ORVA\\ORVA.CTL", serverFile("C:\\ORVA\\ORVA.CTL"), nullptr},
      {"the mail authority file, in other letter case and with slashes", "c:/orva/auth.txt",
       serverFile("C:\\orva\\auth.txt"), nullptr},
      {"the mail authority file through \"..\"", "C:\\LISTS\\..\\ORVA\\AUTH.TXT",
       serverFile("C:\\LISTS\\..\\ORVA\\AUTH.TXT"), nullptr},
      {"the mail authority file through a link inside the drive", "C:\\LISTS\\LINK.LST",
       serverFile("C:\\LISTS\\LINK.LST"),
       [](const TempDrive& d) { ASSERT_EQ(symlink("../ORVA/AUTH.TXT", d.Host("LISTS/LINK.LST").c_str()), 0); }},
      {"its own list control file", "C:\\ORVA\\HOLD.CTL", serverFile("C:\\ORVA\\HOLD.CTL"), nullptr},
      {"a list control file of a later LIST line", "C:\\ORVA\\NEWS.CTL", serverFile("C:\\ORVA\\NEWS.CTL"), nullptr},
      {"ROSTJOBS.BAT in the current directory", "C:\\TOOLS\\ROSTJOBS.BAT", serverFile("C:\\TOOLS\\ROSTJOBS.BAT"),
       nullptr},
      {"ROSTJOBS.BAT, relative", "rostjobs.bat", serverFile("C:rostjobs.bat"), nullptr},
      {"rostrim.log, which does not exist yet", "C:\\TOOLS\\ROSTRIM.LOG", serverFile("C:\\TOOLS\\ROSTRIM.LOG"),
       nullptr},
      {"a blank: the second word would be the include file", "C:\\LISTS\\B.LST C:\\ORVA\\SECRET",
       unusable("C:\\LISTS\\B.LST C:\\ORVA\\SECRET"), nullptr},
      {"a leading blank: the member file would be the drive", " C:\\LISTS\\B.LST", unusable("C: C:\\LISTS\\B.LST"),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive, c.addresses);
    if (c.setup) c.setup(drive);
    auto before = EntriesOf(drive);

    RunResult run = RunRostgen(drive);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Crlf("* Reading C:\\ORVA\\ORVA.CTL\n* Found C:\\LISTS\\NEWS.LST\n"
                            "* Batch file creation is complete (ROSTJOBS.BAT)\n"
                            "The following errors were detected.\n\n") + c.error + "\r\n");
    std::string batch = drive.Read(kBatch);
    EXPECT_EQ(CountOf(batch, "ROSTRIM "), 1u) << batch;
    EXPECT_EQ(CountOf(batch, kNewsLine), 1u) << batch;

    RunResult batchRun = RunBatchFile(drive);
    EXPECT_EQ(batchRun.status, 0) << batchRun.out << batchRun.screen;
    EXPECT_EQ(batchRun.out, Crlf("Sorting list server member files.\nList sorting is complete.\n"));
    EXPECT_EQ(drive.Read("LISTS/NEWS.LST"), kNewsSorted);
    auto after = EntriesOf(drive);
    for (const char* changed : {"TOOLS/ROSTJOBS.BAT", "TOOLS/rostrim.log", "LISTS/NEWS.LST", "LISTS/NEWS.bak"}) {
      before.erase(changed);
      after.erase(changed);
    }
    EXPECT_EQ(SnapshotDifference(before, after), "");
  }
}

// True when the only control bytes of a tool's output are those of its CR LF line ends.
bool OnlyLineEndsAreControlBytes(const std::string& out) {
  for (size_t k = 0; k < out.size(); ++k) {
    unsigned char byte = static_cast<unsigned char>(out[k]);
    if (byte == '\r' && k + 1 < out.size() && out[k + 1] == '\n') {
      ++k;
      continue;
    }
    if (byte < 32 || byte == 127) return false;
  }
  return true;
}

// Terminal sequences in a list owner's ADDRESSES= line (and a LIST line's path)
// reach the administrator's terminal and rostrim.log only in caret form. A path
// refused for its control bytes gets no batch line; one with a DEL byte is a usable
// name: its batch line keeps the byte, the messages show "^?".
TEST(RostgenHostile, ControlBytesInPathsAreShownInCaretForm) {
  const std::string found = "* Found C:\\LISTS\\NEWS.LST\r\n";
  auto unusable = [](const std::string& path) {
    return "* Error: Member file name not usable in a batch file (" + path + ")";
  };
  struct Case {
    const char* name;
    std::string addresses;
    std::string found;      // the "* Found " lines
    std::string error;      // the error summary's line; empty when none
    std::string holdLine;   // the batch line for HOLD; empty when none
    std::string log;        // what rostrim.log holds for HOLD
    std::function<void(const TempDrive&)> setup;  // beyond the server
  };
  const std::string delLine = "ROSTRIM %1 C:\\LISTS\\B\x7f.LST >> rostrim.log\r\n";
  const std::vector<Case> cases = {
      {"a window title set (OSC) and the bell", "C:\\LISTS\\\x1b]0;root@server\x07.LST", found,
       unusable("C:\\LISTS\\^[]0;root@server^G.LST"), "", "", nullptr},
      {"the screen cleared and the cursor moved home", "C:\\LISTS\\\x1b[2J\x1b[H.LST", found,
       unusable("C:\\LISTS\\^[[2J^[[H.LST"), "", "", nullptr},
      {"DEL and ESC together", "C:\\LISTS\\\x7f\x1b[2J.LST", found, unusable("C:\\LISTS\\^?^[[2J.LST"), "", "",
       nullptr},
      {"a DEL byte: accepted, the batch line keeps it", "C:\\LISTS\\B\x7f.LST",
       "* Found C:\\LISTS\\B^?.LST\r\n" + found, "", delLine,
       Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n* Reading input file: C:\\LISTS\\B^?.LST\n"
            "* 2 Addresses, Sorting, Writing, Done.\n"),
       [](const TempDrive& d) { d.Write("LISTS/B\x7f.LST", Crlf("z@b.test\nowner@b.test\n")); }},
      {"a LIST line's path from the mail authority file", "C:\\LISTS\\B.LST", found,
       "* Error: List control file not found (C:\\ORVA\\^[[2J.CTL)", "", "",
       [](const TempDrive& d) {
         d.Write("ORVA/AUTH.TXT", Crlf("LIST EVIL C:\\ORVA\\\x1b[2J.CTL\nLIST NEWS C:\\ORVA\\NEWS.CTL\n"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive, c.addresses);
    if (c.setup) c.setup(drive);

    RunResult run = RunRostgen(drive);
    std::string summary = c.error.empty() ? "" : Crlf("The following errors were detected.\n\n") + c.error + "\r\n";
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(run.out, Crlf("* Reading C:\\ORVA\\ORVA.CTL\n") + c.found +
                           Crlf("* Batch file creation is complete (ROSTJOBS.BAT)\n") + summary);
    EXPECT_TRUE(OnlyLineEndsAreControlBytes(run.out)) << run.out;
    std::string batch = drive.Read(kBatch);
    EXPECT_EQ(CountOf(batch, "ROSTRIM "), c.holdLine.empty() ? 1u : 2u) << batch;
    EXPECT_EQ(CountOf(batch, kNewsLine), 1u) << batch;
    if (!c.holdLine.empty()) {
      EXPECT_EQ(CountOf(batch, c.holdLine), 1u) << batch;
    }

    RunResult batchRun = RunBatchFile(drive);
    EXPECT_EQ(batchRun.status, 0) << batchRun.out << batchRun.screen;
    EXPECT_EQ(drive.Read("LISTS/NEWS.LST"), kNewsSorted);
    std::string log = drive.Read("TOOLS/rostrim.log");
    EXPECT_TRUE(OnlyLineEndsAreControlBytes(log)) << log;
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
      EXPECT_EQ(drive.Read("LISTS/B\x7f.LST"), Crlf("owner@b.test\nz@b.test\n"));
    }
  }
}

// With echo on, runbat shows each command: a message, whose control bytes are
// shown in caret form. What echo writes is the batch file's own text, its bytes
// kept, on standard output and in a file.
TEST(RunbatHostile, CommandsShownInCaretFormEchoKeepsItsBytes) {
  TempDrive drive;
  drive.Write("TOOLS/T.BAT", Crlf("echo \x1b[2J one\necho \x1b]0;two\x07 >> out.txt\n"));
  RunResult run = RunToEnd({ReleaseProgram("runbat"), {"T.BAT"}, "TOOLS", "", ""}, drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Crlf("\nC:\\TOOLS>echo ^[[2J one\n\x1b[2J one\n\nC:\\TOOLS>echo ^[]0;two^G >> out.txt\n"));
  EXPECT_EQ(drive.Read("TOOLS/out.txt"), Crlf("\x1b]0;two\x07\n"));
}

// A link planted under ROSTJOBS.BAT is replaced by the new batch file, never
// written through: the file it points at outside the drive stays as it was, also
// when the run fails while it writes. A failed run leaves the old batch file whole.
TEST(RostgenHostile, PlantedBatchFileLinkIsReplacedNeverFollowed) {
  struct Case {
    const char* name;
    bool link;          // a link stands under ROSTJOBS.BAT, not the old batch file
    bool dangling;      // the link points at a name outside that does not exist
    std::string fault;  // ROST_FAULT for the fault build, empty for the release program
    int status;
  };
  const Case cases[] = {
      {"a link to a root file outside", true, false, "", 0},
      {"a link to a missing name outside", true, true, "", 0},
      {"a link to a root file outside, and the disk fills during the write", true, false, "write:1:short", 1},
      {"a link to a root file outside, and the rename fails", true, false, "rename:1:70", 1},
      {"the old batch file, and the disk fills during the write", false, false, "write:1:short", 1},
      {"the old batch file, and the flush fails", false, false, "flush:1:72", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive, "C:\\LISTS\\B.LST");
    OutsideFile outside;
    std::string target = c.dangling ? outside.path + ".new" : outside.path;
    if (c.link) {
      ASSERT_EQ(unlink(drive.Host(kBatch).c_str()), 0);
      ASSERT_EQ(symlink(target.c_str(), drive.Host(kBatch).c_str()), 0);
    }

    RunResult run = RunRostgen(drive, c.fault);
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_TRUE(outside.Untouched());
    struct stat missing;
    EXPECT_NE(lstat((outside.path + ".new").c_str(), &missing), 0);
    struct stat info;
    ASSERT_EQ(lstat(drive.Host(kBatch).c_str(), &info), 0);
    if (c.status == 0) {
      // A file of the run's user with the rights any new file gets, not those of the link's target.
      mode_t mask = umask(0);
      umask(mask);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
      EXPECT_EQ(info.st_uid, getuid());
      EXPECT_EQ(CountOf(drive.Read(kBatch), "ROSTRIM %1 "), 2u);
      EXPECT_EQ(run.out.substr(run.out.size() - 50), "* Batch file creation is complete (ROSTJOBS.BAT)\r\n");
    } else {
      // What stood under the name is left as it was, and no part of the new batch file beside it.
      if (c.link) {
        std::vector<char> text(target.size() + 2);
        ssize_t length = readlink(drive.Host(kBatch).c_str(), text.data(), text.size());
        EXPECT_EQ(std::string(text.data(), static_cast<size_t>(std::max<ssize_t>(length, 0))), target);
      } else {
        EXPECT_EQ(drive.Read(kBatch), kOldBatch);
      }
      EXPECT_NE(run.screen.find("Error "), std::string::npos);
      EXPECT_EQ(run.out.find("* Batch file creation is complete"), std::string::npos);
      for (const auto& [name, bytes] : drive.Snapshot()) EXPECT_EQ(name.rfind("TOOLS/.", 0), std::string::npos);
    }
  }
}

// Runs `step` in a child process as the user nobody. False when there is no such
// user or the step failed.
bool AsNobody(const std::function<bool()>& step) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  pid_t child = fork();
  if (child == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    _exit(step() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// runbat's ">>" and ">" follow a link only when its owner is the run's user or the
// owner of the directory that holds it. The attacker's link, made as nobody in the
// sticky directory C:\TOOLS, is refused with "File creation error": ROSTJOBS.BAT
// stops at its first list, and the log file the link leads to is untouched.
TEST(RunbatHostile, RedirectionLinksOfOtherUsersAreRefused) {
  if (getuid() != 0) GTEST_SKIP() << "links of another user need a run as root";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
  struct Case {
    const char* name;
    const char* linkName;
    bool directoryOfNobody;  // C:\TOOLS belongs to nobody (mode 0755) instead of root (mode 1777)
    bool linkOfNobody;       // the link is made by nobody, not by the run's user
    bool followed;
  };
  const Case cases[] = {
      {"rostrim.log, nobody's link in root's sticky directory", "rostrim.log", false, true, false},
      {"ROSTRIM.LOG in another letter case, nobody's link", "ROSTRIM.LOG", false, true, false},
      {"the run's own link", "rostrim.log", false, false, true},
      {"the link of the directory's owner", "rostrim.log", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive, "C:\\LISTS\\B.LST");
    ASSERT_EQ(RunRostgen(drive).status, 0);
    drive.Write("TOOLS/T.BAT", Crlf("@echo off\necho one > rostrim.log\n"));
    // Every link leads to the same writable log file inside the drive, so that only
    // the owner rule decides whether it is followed.
    std::string target = "../LOGS/rostrim.log";
    drive.Write("LOGS/rostrim.log", "");
    ASSERT_EQ(chmod(drive.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(drive.Host("LOGS").c_str(), 0777), 0);
    ASSERT_EQ(chmod(drive.Host("LOGS/rostrim.log").c_str(), 0666), 0);
    const passwd* nobody = getpwnam("nobody");
    if (c.directoryOfNobody) {
      ASSERT_EQ(chown(drive.Host("TOOLS").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(chmod(drive.Host("TOOLS").c_str(), 0755), 0);
    } else {
      ASSERT_EQ(chmod(drive.Host("TOOLS").c_str(), 01777), 0);
    }
    std::string link = drive.Host("TOOLS/" + std::string(c.linkName));
    if (c.linkOfNobody)
      ASSERT_TRUE(AsNobody([&] { return symlink(target.c_str(), link.c_str()) == 0; }));
    else
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    auto before = EntriesOf(drive);

    RunResult run = RunBatchFile(drive);
    RunResult echoRun = RunToEnd({ReleaseProgram("runbat"), {"T.BAT"}, "TOOLS", "", ""}, drive);
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.out << run.screen;
      EXPECT_EQ(run.out, Crlf("Sorting list server member files.\nList sorting is complete.\n"));
      EXPECT_EQ(drive.Read("LISTS/NEWS.LST"), kNewsSorted);
      EXPECT_EQ(echoRun.status, 0);
      EXPECT_EQ(drive.Read("LOGS/rostrim.log"), Crlf("one\n"));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, Crlf("Sorting list server member files.\nFile creation error\nFile creation error\n"));
      EXPECT_EQ(echoRun.status, 1);
      EXPECT_EQ(echoRun.out, Crlf("File creation error\n"));
      EXPECT_EQ(SnapshotDifference(before, EntriesOf(drive)), "");
    }
  }
}

// Linux's protected-regular rule, for root too: in a sticky directory that everyone
// may write, runbat's ">>" and ">" never open a regular file of neither the run's
// user nor the directory's owner, also where a link of the run's user leads. Such a
// log file, planted by nobody, gets "File creation error" and stays as it was; the
// run's own file and the directory owner's are written.
TEST(RunbatHostile, PlantedLogFilesInStickyDirectoriesAreNotWritten) {
  if (getuid() != 0) GTEST_SKIP() << "files of another user need a run as root";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string old = Crlf("the log before the run\n");
  struct Case {
    const char* name;
    mode_t toolsMode;      // C:\TOOLS, where ROSTJOBS.BAT writes rostrim.log
    bool toolsOfNobody;    // C:\TOOLS belongs to nobody instead of root
    std::string file;      // the log file the redirection reaches, below the root
    bool fileOfNobody;     // made by nobody, not by the run's user
    std::vector<std::pair<std::string, std::string>> links;  // the run's links: name, target
    bool written;
  };
  const Case cases[] = {
      {"nobody's rostrim.log in root's sticky directory", 01777, false, "TOOLS/rostrim.log", true, {}, false},
      {"nobody's ROSTRIM.LOG, another letter case", 01777, false, "TOOLS/ROSTRIM.LOG", true, {}, false},
      {"the run's own rostrim.log", 01777, false, "TOOLS/rostrim.log", false, {}, true},
      {"the directory owner's rostrim.log", 01777, true, "TOOLS/rostrim.log", true, {}, true},
      {"nobody's rostrim.log in a directory that is not sticky", 0777, false, "TOOLS/rostrim.log", true, {}, true},
      {"the run's link to nobody's file in another sticky directory", 0755, false, "LOGS/rostrim.log", true,
       {{"TOOLS/rostrim.log", "../LOGS/rostrim.log"}}, false},
      {"the run's links through a plain directory to nobody's file in a sticky one", 0755, false,
       "LOGS/rostrim.log", true, {{"TOOLS/rostrim.log", "../MID/next.log"}, {"MID/next.log", "../LOGS/rostrim.log"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive, "C:\\LISTS\\B.LST");
    ASSERT_EQ(RunRostgen(drive).status, 0);
    drive.Write("TOOLS/T.BAT", Crlf("@echo off\necho one > rostrim.log\n"));
    drive.MakeDirectory("LOGS");
    drive.MakeDirectory("MID");
    ASSERT_EQ(chmod(drive.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(drive.Host("LOGS").c_str(), 01777), 0);
    if (c.toolsOfNobody) {
      ASSERT_EQ(chown(drive.Host("TOOLS").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(chmod(drive.Host("TOOLS").c_str(), c.toolsMode), 0);
    std::string file = drive.Host(c.file);
    auto plant = [&] {
      FILE* out = std::fopen(file.c_str(), "wbx");
      if (out == nullptr) return false;
      bool whole = std::fwrite(old.data(), 1, old.size(), out) == old.size();
      return std::fclose(out) == 0 && whole && chmod(file.c_str(), 0666) == 0;
    };
    if (c.fileOfNobody)
      ASSERT_TRUE(AsNobody(plant));
    else
      ASSERT_TRUE(plant());
    for (const auto& [name, target] : c.links) ASSERT_EQ(symlink(target.c_str(), drive.Host(name).c_str()), 0);
    auto before = EntriesOf(drive);

    RunResult run = RunBatchFile(drive);
    std::string appended = drive.Read(c.file);
    RunResult echoRun = RunToEnd({ReleaseProgram("runbat"), {"T.BAT"}, "TOOLS", "", ""}, drive);
    if (c.written) {
      EXPECT_EQ(run.status, 0) << run.out << run.screen;
      EXPECT_EQ(run.out, Crlf("Sorting list server member files.\nList sorting is complete.\n"));
      EXPECT_EQ(appended.rfind(old + Crlf("Sorting list server member files.\n"), 0), 0u) << appended;
      EXPECT_NE(appended.find("* Reading input file: C:\\LISTS\\NEWS.LST\r\n"), std::string::npos) << appended;
      EXPECT_EQ(echoRun.status, 0);
      EXPECT_EQ(drive.Read(c.file), Crlf("one\n"));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, Crlf("Sorting list server member files.\nFile creation error\nFile creation error\n"));
      EXPECT_EQ(echoRun.status, 1);
      EXPECT_EQ(echoRun.out, Crlf("File creation error\n"));
      EXPECT_EQ(SnapshotDifference(before, EntriesOf(drive)), "");
      struct stat info;
      ASSERT_EQ(stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, nobody->pw_uid);
      EXPECT_EQ(info.st_mode & 07777, 0666u);
    }
  }
}

}  // namespace
}  // namespace rost::testing
