// --help, -h and --version as a user types them at each of the four programs: the
// usage screen or the version line with exit status 0 when the flag is the whole
// command tail, and a plain file name otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

const std::string kRostrimHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n");
const std::string kRostrimUsage = Crlf(
    "ROSTRIM is the property of Tamsek; all rights reserved.\n\nSyntax:\n"
    "  ROSTRIM [/ND] <listname.lst> [<include.lst>]\n   /ND = Remove duplicate entries\n");
const std::string kRostgenBanner = Crlf("Tamsek's List Optimizer Batch File Creation Tool version 20040705\n");
const std::string kRostgenUsage = Crlf(
    "\n"
    "This is a tool to create a batch file for the ROSTRIM program. It will\n"
    "read the ORVA.CTL file to locate the mail authority file and all of the\n"
    "list servers hosted on the ORVA. The resulting batch file (ROSTJOBS.BAT)\n"
    "\n"
    "Syntax:\n"
    "  ROSTGEN <[path\\]orva.ctl>\n");
// The first line names program, package and release; then the copyright and the licence.
std::string VersionOf(const std::string& program) {
  return Crlf(program + " (rostrim-tools) 20040705\nCopyright (c) 2026 the rostrim-tools authors\n"
              "License MIT <https://opensource.org/licenses/MIT>.\n");
}
const std::string kRunbatUsage = Crlf("Syntax:\n  RUNBAT [--keep-going] <batchfile> [<argument>...]\n");
const std::string kRostnightUsage = Crlf("Syntax:\n  ROSTNIGHT <[path\\]orva.ctl> [/ND]\n");

struct FlagCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::string out;
  std::string screen;
  int status;
};

// A file named like each flag lies in the current directory: the flag still wins
// when it stands alone, and is a name as soon as anything else is typed with it.
TEST(UsualFlags, WholeTailOnly) {
  const FlagCase cases[] = {
      {"rostrim --help", "rostrim", {"--help"}, kRostrimHead + kRostrimUsage, "", 0},
      {"rostrim -h", "rostrim", {"-h"}, kRostrimHead + kRostrimUsage, "", 0},
      {"rostrim --version", "rostrim", {"--version"}, VersionOf("rostrim"), "", 0},
      {"rostrim flag and a word", "rostrim", {"--help", "X.LST"}, kRostrimHead + Crlf("*Error: File not found \"X.LST\"\n"),
       "", 1},
      {"rostrim flag in capitals", "rostrim", {"-H"}, kRostrimHead + Crlf("*Error: File not found \"-H\"\n"), "", 1},
      {"rostgen --help", "rostgen", {"--help"}, kRostgenUsage, kRostgenBanner, 0},
      {"rostgen -h", "rostgen", {"-h"}, kRostgenUsage, kRostgenBanner, 0},
      {"rostgen --version", "rostgen", {"--version"}, VersionOf("rostgen"), kRostgenBanner, 0},
      {"rostgen flag with a trailing blank", "rostgen", {"--help "}, Crlf("* File not found (--help )\n"),
       kRostgenBanner, 1},
      {"runbat --help", "runbat", {"--help"}, kRunbatUsage, "", 0},
      {"runbat -h", "runbat", {"-h"}, kRunbatUsage, "", 0},
      {"runbat --version", "runbat", {"--version"}, VersionOf("runbat"), "", 0},
      {"runbat flag and an argument", "runbat", {"-h", "/ND"}, Crlf("-h ran\n"), "", 0},
      {"rostnight --help", "rostnight", {"--help"}, kRostnightUsage, "", 0},
      {"rostnight --version", "rostnight", {"--version"}, VersionOf("rostnight"), "", 0},
      {"rostnight flag and a control file", "rostnight", {"--help", "ORVA.CTL"},
       Crlf("* Error: Only the control file and /ND may be given\n"), "", 1},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    for (const char* flag : {"--help", "--version"}) drive.Write(flag, "not a list\r\n");
    drive.Write("-h.bat", "@echo off\r\necho -h ran\r\n");
    RunResult run = RunTool(c.program, c.args, drive);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.screen, c.screen);
    EXPECT_EQ(drive.Read("--help"), "not a list\r\n");
  }
}

// A file named like a flag is reached through a path.
TEST(UsualFlags, FileNamedLikeAFlag) {
  TempDrive drive;
  drive.Write("--help", "zed@b.test\r\nann@a.test\r\n");
  RunResult run = RunTool("rostrim", {".\\--help"}, drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kRostrimHead + Crlf("* Reading input file: .\\--help\n* 2 Addresses, Sorting, Writing, Done.\n"));
  EXPECT_EQ(drive.Read("--help"), "ann@a.test\r\nzed@b.test\r\n");

  drive.Write("--version.BAT", "@echo off\r\necho batch ran\r\n");
  run = RunTool("runbat", {".\\--version"}, drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Crlf("batch ran\n"));

  run = RunTool("rostgen", {"C:\\--help"}, drive);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Crlf("* Reading C:\\--HELP\n* Error: Mail authority file not found listed in C:\\--HELP\n"));
}

}  // namespace
}  // namespace rost::testing
