// What every tool does before and around its own work: as root it refuses to run
// without an explicit drive C:, and the signals that limits and pipes raise end a
// run through the fatal error report, never silently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fault_run.h"

namespace rost::testing {
namespace {

const std::string kRootRefusal =
    "* Error: Running as root needs DOS_DRIVE_C to be set (DOS_DRIVE_C=/ maps the whole host).\r\n";
const std::string kMemberBytes = Crlf("bob@site.test\nann@site.test\n");

// A drive with a list, the server's control files and a batch file that runs
// rostrim over the list, and each tool's run over it.
void WriteServer(const TempDrive& drive) {
  drive.Write("LISTS/SALES.LST", kMemberBytes);
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT", Crlf("LIST SALES \\ORVA\\SALES.CTL\n"));
  drive.Write("ORVA/SALES.CTL", Crlf("ADDRESSES=C:\\LISTS\\SALES.LST\n"));
  drive.Write("ROSTJOBS.BAT", Crlf("ROSTRIM C:\\LISTS\\SALES.LST >> rostrim.log\n"));
}

struct ToolRun {
  const char* program;
  std::vector<std::string> args;
};
const ToolRun kToolRuns[] = {
    {"rostrim", {"C:\\LISTS\\SALES.LST"}},
    {"rostrim", {}},  // even the usage screen
    {"rostgen", {"C:\\ORVA\\ORVA.CTL"}},
    {"runbat", {"ROSTJOBS.BAT"}},
};

std::string Named(const ToolRun& run) { return std::string(run.program) + " " + (run.args.empty() ? "" : run.args[0]); }

TEST(StartUp, RootWithoutDriveCRefusesBeforeAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule is for runs as root";
  for (const ToolRun& tool : kToolRuns) {
    for (bool emptyValue : {false, true}) {
      SCOPED_TRACE(Named(tool) + (emptyValue ? " (DOS_DRIVE_C empty)" : " (no DOS_DRIVE_C)"));
      TempDrive drive;
      WriteServer(drive);
      auto before = drive.Snapshot();
      RunOptions options;
      options.mapDriveC = false;
      if (emptyValue) options.env = {{"DOS_DRIVE_C", ""}};
      RunResult run = RunTool(tool.program, tool.args, drive, options);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kRootRefusal);
      EXPECT_EQ(run.screen, "");
      EXPECT_EQ(SnapshotDifference(before, drive.Snapshot()), "");
    }
  }
}

// Asking for help or the version touches no file, so it is answered as root
// without DOS_DRIVE_C too.
TEST(StartUp, RootWithoutDriveCStillAnswersTheUsualFlags) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule is for runs as root";
  for (const char* program : {"rostrim", "rostgen", "runbat"}) {
    for (const char* flag : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + flag);
      TempDrive drive;
      RunOptions options;
      options.mapDriveC = false;
      RunResult run = RunTool(program, {flag}, drive, options);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out.find(kRootRefusal), std::string::npos);
      bool version = std::string(flag) == "--version";
      EXPECT_NE(run.out.find(version ? std::string(program) + " (rostrim-tools) 20040705" : std::string("Syntax:")), std::string::npos)
          << run.out;
    }
  }
}

// DOS_DRIVE_C=/ asks for the whole host as drive C: on purpose.
TEST(StartUp, WholeHostDriveOnPurpose) {
  TempDrive drive;
  WriteServer(drive);
  drive.SetMappedRoot("/");
  RunResult run = RunTool("rostrim", {"LISTS\\SALES.LST"}, drive);
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_EQ(run.out.find(kRootRefusal), std::string::npos);
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), Crlf("ann@site.test\nbob@site.test\n"));
  EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kMemberBytes);
}

// Runs a tool in the drive with its standard output a pipe whose reader is gone,
// and the host's usual handling of SIGPIPE.
RunResult RunIntoClosedPipe(const ToolRun& tool, const TempDrive& drive) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  char screenName[] = "/tmp/rostscr-XXXXXX";
  int screen = mkstemp(screenName);
  std::string program = ReleaseProgram(tool.program);
  std::vector<std::string> args = tool.args;
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  close(pipeEnds[0]);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    signal(SIGPIPE, SIG_DFL);
    dup2(pipeEnds[1], 1);
    dup2(screen, 2);
    setenv("DOS_DRIVE_C", drive.Root().c_str(), 1);
    if (chdir(drive.Root().c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.screen = ReadWholeFile(screenName);
  close(screen);
  unlink(screenName);
  return result;
}

TEST(StartUp, StandardOutputIntoAClosedPipeIsReported) {
  for (const ToolRun& tool : kToolRuns) {
    if (tool.args.empty()) continue;
    SCOPED_TRACE(Named(tool));
    TempDrive drive;
    WriteServer(drive);
    RunResult run = RunIntoClosedPipe(tool, drive);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.screen.find("\r\nError 57 in PrintText"), std::string::npos) << run.screen;
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kMemberBytes);
  }
}

// A CPU-time limit signals SIGXCPU at its soft limit, and the host kills the run
// at the hard one: the next host operation ends the run with the report instead.
// The signal is sent to a run held stopped at an operation, which then goes on.
TEST(StartUp, CpuTimeLimitIsReported) {
  const struct {
    const char* stop;
    const char* where;
  } kMoments[] = {{"open:1:stop", "Error 51 in OpenFile C:\\LISTS\\SALES.LST"},
                  {"rename:1:stop", "Error 51 in RenameFile C:\\LISTS\\SALES.LST to C:\\LISTS\\SALES.bak"}};
  for (const auto& moment : kMoments) {
    SCOPED_TRACE(moment.stop);
    TempDrive drive;
    WriteServer(drive);
    Child run({FaultProgram("rostrim"), {"C:\\LISTS\\SALES.LST"}, "", moment.stop, ""}, drive);
    ASSERT_TRUE(run.WaitStopped());
    run.Send(SIGXCPU);
    run.Continue();
    RunResult result = run.Finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.screen, std::string("\r\n") + moment.where);
    EXPECT_EQ(result.out.find("Done."), std::string::npos);
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kMemberBytes);
  }
}

// The tools ignore SIGPIPE and SIGXFSZ for themselves; a program that runbat
// starts gets the handling runbat inherited.
TEST(StartUp, StartedProgramsGetTheUsualSignalHandling) {
  TempDrive drive;
  drive.Write("SHOW.BAT", Crlf("@echo off\ngrep SigIgn /proc/self/status\n"));
  RunResult run = RunTool("runbat", {"SHOW.BAT"}, drive);
  ASSERT_EQ(run.status, 0) << run.out << run.screen;
  size_t tab = run.out.find('\t');
  ASSERT_NE(tab, std::string::npos) << run.out;
  unsigned long long ignored = std::strtoull(run.out.c_str() + tab + 1, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << run.out;
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << run.out;
}

}  // namespace
}  // namespace rost::testing
