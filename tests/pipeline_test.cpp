// The whole pipeline as an operator meets it: rostgen writes ROSTJOBS.BAT from the
// server's control files, runbat runs it, and rostrim tidies every member file,
// appending its progress to rostrim.log.
#include <gtest/gtest.h>

#include <string>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

const std::string kBanner = "Tamsek's ORVA List Server Optimizer version 20040705";

// Three lists: an open list with stray lines and repeats, a closed list, and a
// list whose error address stands below its members.
void WriteServer(const TempDrive& drive) {
  drive.Write("ORVA/ORVA.CTL", Crlf("; control file\nMAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT",
              Crlf("LIST a C:\\L\\A.CTL\nLIST b C:/l/b.ctl ; closed\nLIST c C:\\L\\C.CTL\n"));
  drive.Write("L/A.CTL", Crlf("ADDRESSES=C:\\L\\A.LST\n"));
  drive.Write("L/B.CTL", Crlf("ADDRESSES=C:\\L\\B.LST\n"));
  drive.Write("L/C.CTL", Crlf("ADDRESSES=C:\\L\\C.LST\n"));
  drive.Write("L/A.LST", Crlf("b@Y.test\n\nstray text\n  a@x.test\nb@y.test\n"));
  drive.Write("L/B.LST", Crlf("Members only\nCLOSED\nz@b.test\ny@a.test\n"));
  drive.Write("L/C.LST", Crlf("q@q.test\n+ERRORS-TO:=e@x.test\np@p.test\n"));
}

std::string LogOfRun(const std::string& member, int lines, bool closed) {
  return Crlf("\n" + kBanner + "\n* Reading input file: " + member + "\n" +
              (closed ? "* Closed list found - not sorting top of file\n" : "") + "* " + std::to_string(lines) +
              " Addresses, Sorting, Writing, Done.\n");
}

RunResult RunInOrva(const std::string& program, const std::vector<std::string>& args, const TempDrive& drive) {
  RunOptions options;
  options.cwd = "ORVA";
  options.env = {{"PATH", drive.Host("NOWHERE")}};  // rostrim is found beside runbat
  return RunTool(program, args, drive, options);
}

struct PipelineCase {
  const char* name;
  std::vector<std::string> args;
  std::string sortedA;
};

const PipelineCase kPipelineCases[] = {
    {"RepeatsKept", {"ROSTJOBS.BAT"}, "a@x.test\nb@y.test\nb@y.test\n"},
    {"RepeatsDropped", {"ROSTJOBS.BAT", "/ND"}, "a@x.test\nb@y.test\n"},
};

TEST(Pipeline, EveryMemberFileSorted) {
  for (const PipelineCase& c : kPipelineCases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive);
    std::string originalA = drive.Read("L/A.LST");
    RunResult gen = RunInOrva("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive);
    ASSERT_EQ(gen.status, 0) << gen.out;
    RunResult run = RunInOrva("runbat", c.args, drive);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Crlf("Sorting list server member files.\nList sorting is complete.\n"));
    EXPECT_EQ(run.screen, "");
    EXPECT_EQ(drive.Read("L/A.LST"), Crlf(c.sortedA));
    EXPECT_EQ(drive.Read("L/B.LST"), Crlf("Members only\nCLOSED\ny@a.test\nz@b.test\n"));
    EXPECT_EQ(drive.Read("L/C.LST"), Crlf("+ERRORS-TO:=e@x.test\np@p.test\nq@q.test\n"));
    EXPECT_EQ(drive.Read("L/A.bak"), originalA);
    EXPECT_EQ(drive.Read("ORVA/rostrim.log"), Crlf("Sorting list server member files.\n") +
                                                  LogOfRun("C:\\L\\A.LST", 5, false) +
                                                  LogOfRun("C:\\L\\B.LST", 4, true) +
                                                  LogOfRun("C:\\L\\C.LST", 3, false));
    EXPECT_FALSE(drive.Exists("ORVA/rostrim.ndx"));
    EXPECT_FALSE(drive.Exists("ORVA/rostrim.tmp"));
  }
}

// A member file that cannot be replaced (its backup name is taken by a directory,
// so the rename fails with error 58) stops the batch at ":end": later lists stay
// as they were and the closing line is never printed.
TEST(Pipeline, FailingRunStopsTheBatch) {
  TempDrive drive;
  WriteServer(drive);
  drive.MakeDirectory("L/B.bak");
  std::string originalB = drive.Read("L/B.LST");
  std::string originalC = drive.Read("L/C.LST");
  ASSERT_EQ(RunInOrva("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive).status, 0);
  RunResult run = RunInOrva("runbat", {"ROSTJOBS.BAT", "/ND"}, drive);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Crlf("Sorting list server member files.\n"));
  EXPECT_NE(run.screen.find("Error 58"), std::string::npos) << run.screen;
  EXPECT_EQ(drive.Read("L/A.LST"), Crlf("a@x.test\nb@y.test\n"));
  EXPECT_EQ(drive.Read("L/B.LST"), originalB);
  EXPECT_EQ(drive.Read("L/C.LST"), originalC);
  EXPECT_FALSE(drive.Exists("L/C.bak"));
  std::string log = drive.Read("ORVA/rostrim.log");
  EXPECT_EQ(log, Crlf("Sorting list server member files.\n") + LogOfRun("C:\\L\\A.LST", 5, false) +
                     Crlf("\n" + kBanner + "\n* Reading input file: C:\\L\\B.LST\n" +
                          "* Closed list found - not sorting top of file\n") +
                     "* 4 Addresses, Sorting, Writing");
}

// A member file stored in small letters of code page 437 (ü, 81h): rostgen
// upper-cases its name in the batch line (Ü, 9Ah), and rostrim finds it under that
// spelling, so that it and every list after it are sorted.
TEST(Pipeline, AMemberFileOfCodePage437LettersIsFoundAsRostgenSpellsIt) {
  TempDrive drive;
  WriteServer(drive);
  drive.Write("ORVA/AUTH.TXT", Crlf("LIST m C:\\L\\M.CTL\nLIST c C:\\L\\C.CTL\n"));
  drive.Write("L/M.CTL", Crlf("ADDRESSES=C:\\L\\m\x81ller.lst\n"));
  drive.Write("L/m\x81ller.lst", Crlf("z@m.test\ny@m.test\n"));
  ASSERT_EQ(RunInOrva("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive).status, 0);
  RunResult run = RunInOrva("runbat", {"ROSTJOBS.BAT"}, drive);
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(drive.Read("L/m\x81ller.lst"), Crlf("y@m.test\nz@m.test\n"));
  EXPECT_EQ(drive.Read("L/C.LST"), Crlf("+ERRORS-TO:=e@x.test\np@p.test\nq@q.test\n"));
  EXPECT_EQ(drive.Read("ORVA/rostrim.log"), Crlf("Sorting list server member files.\n") +
                                                LogOfRun("C:\\L\\M\x9aLLER.LST", 2, false) +
                                                LogOfRun("C:\\L\\C.LST", 3, false));
}

}  // namespace
}  // namespace rost::testing
