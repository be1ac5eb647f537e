// The night command as the nightly job meets it: a server tree in a temporary
// drive, rostnight run in C:\ORVA. A member file that cannot be read (mode 000),
// a missing list control file, one that cannot be read and one with LF line ends
// leave every other list sorted, and the summary, the dated log and the exit
// status name the four that were not.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

// Six lists; GONE.CTL does not exist, and E.CTL has LF line ends.
void WriteServer(const TempDrive& drive) {
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT", Crlf("LIST a C:\\L\\A.CTL\nLIST b C:\\L\\B.CTL\nLIST gone C:\\L\\GONE.CTL\n"
                                    "LIST d C:\\L\\D.CTL\nLIST e C:\\L\\E.CTL\nLIST c C:\\L\\C.CTL\n"));
  drive.Write("L/E.CTL", "ADDRESSES=C:\\L\\E.LST\n");
  drive.Write("L/E.LST", Crlf("b@e.test\na@e.test\n"));
  for (const char* list : {"A", "B", "C", "D"})
    drive.Write(std::string("L/") + list + ".CTL", Crlf(std::string("ADDRESSES=C:\\L\\") + list + ".LST\n"));
  drive.Write("L/A.LST", Crlf("b@y.test\na@x.test\nb@y.test\n"));
  drive.Write("L/B.LST", Crlf("z@b.test\ny@a.test\n"));
  drive.Write("L/C.LST", Crlf("q@q.test\np@p.test\n"));
  drive.Write("L/D.LST", Crlf("b@d.test\na@d.test\n"));
  drive.Write("ORVA/rostrim.log", Crlf("an earlier night\n"));
}

// The programs side by side in a directory that every user may enter (the build
// may lie where another user may not go): rostnight finds rostgen and runbat
// beside it, runbat finds rostrim.
class ProgramCopy {
 public:
  ProgramCopy() : dir_(Host("")) {
    std::filesystem::create_directory(dir_);
    chmod(root_.Root().c_str(), 0755);
    chmod(dir_.c_str(), 0755);
    for (const char* program : {"rostnight", "rostgen", "runbat", "rostrim"})
      std::filesystem::copy_file(ProgramPath(program), Host(program));
  }
  ~ProgramCopy() { std::filesystem::remove_all(dir_); }
  std::string Host(const std::string& program) const { return root_.Root() + "/bin/" + program; }
  // Puts a script in the place of one of the programs.
  void Replace(const std::string& program, const std::string& script) const {
    std::filesystem::remove(Host(program));
    root_.Write("bin/" + program, script);
    chmod(Host(program).c_str(), 0755);
  }

 private:
  TempDrive root_;
  std::string dir_;
};

// Mode 000 keeps out every user but root: as root, the night runs as the user
// nobody, who is given the tree.
bool RunsAsOtherUser(RunOptions& options, const TempDrive& drive) {
  if (getuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  options.uid = static_cast<int>(nobody->pw_uid);
  options.gid = static_cast<int>(nobody->pw_gid);
  chmod(drive.Root().c_str(), 0755);
  bool given = lchown(drive.Root().c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.Root()))
    given = given && lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  return given;
}

RunResult RunNight(const TempDrive& drive, const std::vector<std::string>& args, RunOptions options) {
  ProgramCopy programs;
  options.cwd = "ORVA";
  options.env.emplace_back("PATH", drive.Host("NOWHERE"));
  return ChildRun(programs.Host("rostnight"), args, drive, options).Finish();
}

// The date and time of a night's lines, which no test can know.
std::string WithoutTimes(const std::string& text) {
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}");
  return std::regex_replace(text, time, "TIME");
}

TEST(Night, BrokenListsLeaveEveryOtherListSorted) {
  struct Case {
    const char* name;
    bool journal;
    std::string otherStream;  // JOURNAL_STREAM of another stream than standard output
    std::string firstPrefix, failurePrefix, lineEnd;
  };
  const Case cases[] = {
      {"in a terminal or cron's mail: the tools' CR LF lines", false, "", "", "", "\r\n"},
      {"in the journal: the failures at error priority", true, "", "<6>", "<3>", "\n"},
      {"the journal's variable inherited, the output elsewhere", false, "1:1", "", "", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive);
    std::string originalB = drive.Read("L/B.LST");
    RunOptions options;
    options.journal = c.journal;
    if (!c.otherStream.empty()) options.env = {{"JOURNAL_STREAM", c.otherStream}};
    if (!RunsAsOtherUser(options, drive))
      GTEST_SKIP() << "mode 000 needs a run as another user than root: no user nobody";
    chmod(drive.Host("L/B.LST").c_str(), 0);
    chmod(drive.Host("L/D.CTL").c_str(), 0);
    RunResult run = RunNight(drive, {"C:\\ORVA\\ORVA.CTL", "/nd"}, options);
    chmod(drive.Host("L/B.LST").c_str(), 0644);
    chmod(drive.Host("L/D.CTL").c_str(), 0644);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(drive.Read("L/A.LST"), Crlf("a@x.test\nb@y.test\n"));
    EXPECT_EQ(drive.Read("L/C.LST"), Crlf("p@p.test\nq@q.test\n"));
    EXPECT_EQ(drive.Read("L/B.LST"), originalB);
    EXPECT_FALSE(drive.Exists("L/B.bak"));
    EXPECT_EQ(drive.Read("L/D.LST"), Crlf("b@d.test\na@d.test\n"));
    EXPECT_EQ(drive.Read("L/E.LST"), Crlf("b@e.test\na@e.test\n"));
    std::string hostB = drive.Host("L/B.LST") + ": Permission denied";
    std::vector<std::string> summary = {
        "* Night ended TIME: 2 lists sorted, 4 failed",
        "* Failed: Error: List control file not found (C:\\L\\GONE.CTL)",
        "* Failed: Error: List control file cannot be read: error 75, access refused (C:\\L\\D.CTL)",
        "* Failed: Error: List control file has LF line ends, not CR LF; save it with CR LF line ends (C:\\L\\E.CTL)",
        "* Failed: C:\\L\\B.LST: Error 75 in OpenFile C:\\L\\B.LST; rostrim: " + hostB};
    std::string expected;
    for (size_t k = 0; k < summary.size(); ++k)
      expected += (k == 0 ? c.firstPrefix : c.failurePrefix) + summary[k] + c.lineEnd;
    EXPECT_EQ(WithoutTimes(run.out), expected);
    EXPECT_EQ(run.screen, "");

    // The night's part of the log: dated at its start, the failed command where it
    // failed, the summary at its end.
    std::string log = WithoutTimes(drive.Read("ORVA/rostrim.log"));
    std::string start = Crlf("an earlier night\n* Night started TIME: rostnight C:\\ORVA\\ORVA.CTL /nd\n");
    EXPECT_EQ(log.substr(0, start.size()), start) << log;
    std::string end;
    for (const std::string& line : summary) end += line + "\r\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
    EXPECT_NE(log.find(Crlf("\nError 75 in OpenFile C:\\L\\B.LST\nrostrim: ") + hostB + "\n" +
                       Crlf("* Command failed (exit status 1): ROSTRIM /ND C:\\L\\B.LST >> rostrim.log\n")),
              std::string::npos)
        << log;
  }
}

// Without a new ROSTJOBS.BAT nothing runs, not the one an earlier night left; a
// night without a fault ends with exit status 0.
TEST(Night, WhatRunsAndHowItEnds) {
  struct Case {
    const char* name;
    std::string orvaCtl;  // empty: as WriteServer has it, without the missing list
    std::string out;
    int status;
    bool sorted;
  };
  const Case cases[] = {
      {"no mail authority file: no new batch file", Crlf("NOTHING HERE\n"),
       "* Night ended TIME: no list sorted\n"
       "* Failed: rostgen ended with exit status 1 and wrote no ROSTJOBS.BAT: "
       "* Error: Mail authority file not found listed in ORVA.CTL\n",
       1, false},
      {"every list sorted", "", "* Night ended TIME: 3 lists sorted, 0 failed\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive);
    drive.Write("ORVA/AUTH.TXT", Crlf("LIST a C:\\L\\A.CTL\nLIST b C:\\L\\B.CTL\nLIST c C:\\L\\C.CTL\n"));
    if (!c.orvaCtl.empty()) drive.Write("ORVA/ORVA.CTL", c.orvaCtl);
    drive.Write("ORVA/ROSTJOBS.BAT", Crlf("ROSTRIM C:\\L\\A.LST >> rostrim.log\n"));
    std::string originalA = drive.Read("L/A.LST");
    RunResult run = RunNight(drive, {"ORVA.CTL"}, RunOptions());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(WithoutTimes(run.out), Crlf(c.out));
    EXPECT_EQ(drive.Read("L/A.LST") != originalA, c.sorted);
    EXPECT_EQ(drive.Read("L/B.LST"), c.sorted ? Crlf("y@a.test\nz@b.test\n") : Crlf("z@b.test\ny@a.test\n"));
  }
}

// The programs run without the terminal, so an interrupt (Ctrl-C, or the service
// manager's stop) is passed on to the one that runs, and then ends the night.
TEST(Night, InterruptReachesTheRunningProgram) {
  TempDrive drive;
  WriteServer(drive);
  ProgramCopy programs;
  // A rostgen that tells when it runs and when the interrupt reached it, and gives
  // up by itself after some seconds.
  programs.Replace("rostgen", "#!/bin/sh\ntrap 'echo > " + drive.Host("INTERRUPTED") + "; exit 130' INT\necho > " +
                                  drive.Host("STARTED") + "\nfor n in $(seq 200); do sleep 0.05; done\n");
  RunOptions options;
  options.cwd = "ORVA";
  options.env = {{"PATH", "/usr/bin:/bin"}};
  ChildRun night(programs.Host("rostnight"), {"ORVA.CTL"}, drive, options);
  for (int wait = 0; wait < 1000 && !drive.Exists("STARTED"); ++wait) usleep(10000);
  ASSERT_TRUE(drive.Exists("STARTED"));
  night.Send(SIGINT);
  RunResult run = night.Finish();
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_TRUE(drive.Exists("INTERRUPTED"));
}

}  // namespace
}  // namespace rost::testing
