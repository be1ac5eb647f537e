// runbat as a batch file meets it: each case runs a batch file in a temporary
// drive, with two small programs on PATH, and compares standard output, exit
// status and the files left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

// SHOWARGS prints each argument in brackets; FAIL ends with the status it is given.
void WriteTools(const TempDrive& drive) {
  drive.Write("TOOLS/showargs", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\nprintf '\\r\\n'\n");
  drive.Write("TOOLS/fail", "#!/bin/sh\nexit \"$1\"\n");
  chmod(drive.Host("TOOLS/showargs").c_str(), 0755);
  chmod(drive.Host("TOOLS/fail").c_str(), 0755);
}

RunResult RunBatch(const TempDrive& drive, const std::vector<std::string>& args) {
  RunOptions options;
  options.env = {{"PATH", drive.Host("TOOLS")}};
  return RunTool("runbat", args, drive, options);
}

struct BatchCase {
  const char* name;
  std::map<std::string, std::string> files;  // plain line ends, written with CR LF
  std::vector<std::string> args;             // runbat's arguments, the batch file first
  std::string out;                           // plain line ends
  int status;
  std::map<std::string, std::string> after;  // files expected afterwards, plain line ends
  std::vector<std::string> missing;          // names that must not exist afterwards
};

const BatchCase kCases[] = {
    {"EchoOffHidesCommandsAndIgnoresTheRestOfItsLine",
     {{"T.BAT", "@echo off                          '// note\necho Hello  there \n"}}, {"T.BAT"},
     "Hello  there \n", 0, {}, {}},
    {"EchoOnShowsEachCommandAfterThePrompt", {{"T.BAT", "echo Hello\n@echo quiet\n"}}, {"T.BAT"},
     "\nC:\\>echo Hello\nHello\nquiet\n", 0, {}, {}},
    {"EchoAloneTellsTheState", {{"T.BAT", "@echo off\necho\necho on\necho\n"}}, {"T.BAT"},
     "ECHO is off\n\nC:\\>echo\nECHO is on\n", 0, {}, {}},
    {"CommentsAndLabelsDoNothing",
     {{"T.BAT", "@echo off\n:: a comment > C1.TXT\nrem another > C2.TXT\n  REM indented\n:label\n\n"}}, {"T.BAT"},
     "", 0, {}, {"C1.TXT", "C2.TXT"}},
    {"ParametersAndPercent", {{"T.BAT", "@echo off\necho [%0] [%1] [%2] [%3] 100%% %x\n"}},
     {"t.bat", "a", "B"}, "[t.bat] [a] [B] [] 100% %x\n", 0, {}, {}},
    {"GotoSkipsToTheLabelWithoutRegardToCase",
     {{"T.BAT", "@echo off\ngoto Later\necho skipped\n:LATER extra words\necho here\ngoto :END\necho skipped\n:end\n"}},
     {"T.BAT"}, "here\n", 0, {}, {}},
    {"GotoAMissingLabelEndsTheBatchFile", {{"T.BAT", "@echo off\ngoto nowhere\necho skipped\n"}}, {"T.BAT"},
     "Label not found\n", 1, {}, {}},
    {"ErrorlevelIsTrueAtTheStatusOrAbove",
     {{"T.BAT",
       "@echo off\nFAIL 2\nif errorlevel 3 goto high\nIF ERRORLEVEL 2 GOTO two\necho none\n:high\necho high\n:two\n"
       "echo two\nFAIL 0\nif errorlevel 1 goto high\nif errorlevel 0 goto zero\necho none\n:zero\necho zero\n"}},
     {"T.BAT"}, "two\nzero\n", 0, {}, {}},
    {"OtherIfFormsAreRefused", {{"T.BAT", "@echo off\nif exist T.BAT goto x\necho still here\n:x\n"}}, {"T.BAT"},
     "Syntax error\nstill here\n", 1, {}, {}},
    {"EchoRedirectionCreatesReplacesAndAppends",
     {{"T.BAT", "@echo off\necho old > OUT.TXT\necho one > out.txt\necho two >> Out.Txt\necho three>>OUT.TXT\n"
                "echo four >> NEW.TXT\n"}},
     {"T.BAT"}, "", 0, {{"OUT.TXT", "one\ntwo\nthree\n"}, {"NEW.TXT", "four\n"}}, {}},
    {"ProgramOutputRedirection",
     {{"T.BAT", "@echo off\nSHOWARGS a b > LOG.TXT\nshowargs c >> log.txt\nShowArgs d>>LOG.TXT\n"}}, {"T.BAT"},
     "", 0, {{"LOG.TXT", "[a][b]\n[c]\n[d]\n"}}, {}},
    {"EmptyParameterLeavesBlanksThatTheTailLosesAtItsStart",
     {{"T.BAT", "@echo off\nSHOWARGS %1 C:\\X.LST >> rostrim.log\nSHOWARGS  one  two \n"}}, {"T.BAT"},
     "[one][][two][]\n", 0, {{"rostrim.log", "[C:\\X.LST]\n"}}, {}},
    {"ShellBytesStayLiteralArguments",
     {{"T.BAT", "@echo off\nSHOWARGS $(touch C1) ;touch C2 `touch C3` 'q' \"r\" | & * %1\n"}}, {"T.BAT", "a>C4"},
     "[$(touch][C1)][;touch][C2][`touch][C3`]['q'][\"r\"][|][&][*][a>C4]\n", 0, {}, {"C1", "C2", "C3", "C4"}},
    {"UnknownCommandFailsAndTheRunGoesOn",
     {{"T.BAT", "@echo off\nNOSUCH x > N.TXT\necho still here\nif errorlevel 1 goto end\necho skipped\n:end\n"}},
     {"T.BAT"}, "Bad command or file name\nstill here\n", 1, {}, {"N.TXT"}},
    {"ThePathIsNotAProgramName", {{"T.BAT", "@echo off\nC:\\TOOLS\\SHOWARGS x\nTOOLS/showargs y\n"}}, {"T.BAT"},
     "Bad command or file name\nBad command or file name\n", 1, {}, {}},
    {"ExitStatusIsTheLastOne", {{"T.BAT", "@echo off\nFAIL 1\nFAIL 4\necho done\n"}}, {"T.BAT"}, "done\n", 4, {}, {}},
    {"CallRunsAnotherBatchFileWithItsArguments",
     {{"T.BAT", "@echo off\ncall SUB.BAT x  y\necho back %1\ncall sub z\n"},
      {"SUB.BAT", "echo in [%0] [%1] [%2]\nFAIL 3\n"}},
     {"T.BAT", "A"}, "in [SUB.BAT] [x] [y]\nback A\nin [sub] [z] []\n", 3, {}, {}},
    {"CallOfAMissingBatchFile", {{"T.BAT", "@echo off\ncall NONE.BAT\necho still here\n"}}, {"T.BAT"},
     "Bad command or file name\nstill here\n", 1, {}, {}},
    {"RedirectionWithoutAName", {{"T.BAT", "@echo off\necho x >\nSHOWARGS >>\n"}}, {"T.BAT"},
     "Syntax error\nSyntax error\n", 1, {}, {}},
    {"BatchFileTypeMayBeLeftOff", {{"T.BAT", "@echo off\necho found\n"}}, {"t"}, "found\n", 0, {}, {}},
    {"MissingBatchFile", {}, {"NONE.BAT"}, "Bad command or file name\n", 1, {}, {}},
    // The lines of ROSTJOBS.BAT: each command followed by "if errorlevel 1 goto end".
    {"KeepGoingReportsEachFailedCommandAndGoesOn",
     {{"T.BAT", "@echo off\nFAIL 2 %1 > OUT.TXT\nif errorlevel 1 goto end\nNOSUCH x\nif errorlevel 1 goto end\n"
                "SHOWARGS ran >> OUT.TXT\nif errorlevel 1 goto end\necho complete\n:end\n"}},
     {"--keep-going", "T.BAT", "/ND"},
     "* Command failed (exit status 2): FAIL 2 /ND > OUT.TXT\nBad command or file name\n"
     "* Command failed (exit status 1): NOSUCH x\ncomplete\n* Commands failed: 2\n",
     1, {{"OUT.TXT", "[ran]\n"}}, {}},
    // Exit status 1 at the end although the last command succeeded; a test of
    // level 0 is no test for a failure and still jumps.
    {"KeepGoingEndsAsFailedAfterAnyFailure",
     {{"T.BAT", "@echo off\nFAIL 3\nFAIL 0\nif errorlevel 0 goto zero\necho skipped\n:zero\n"}},
     {"--keep-going", "T.BAT"}, "* Command failed (exit status 3): FAIL 3\n* Commands failed: 1\n", 1, {}, {}},
    {"KeepGoingWithoutFailuresEndsWithTheLastStatus",
     {{"T.BAT", "@echo off\nFAIL 0\nif errorlevel 1 goto end\necho complete\n:end\n"}}, {"--keep-going", "T.BAT"},
     "complete\n", 0, {}, {}},
    // Only before a batch file is it the option; alone, or after it, it is a name.
    {"KeepGoingAloneNamesABatchFile", {{"--KEEP-GOING.BAT", "@echo off\necho %0\n"}}, {"--keep-going"},
     "--keep-going\n", 0, {}, {}},
    {"NoArgumentsShowsTheSyntax", {}, {}, "Syntax:\n  RUNBAT [--keep-going] <batchfile> [<argument>...]\n", 0, {}, {}},
};

TEST(Runbat, Constructs) {
  for (const BatchCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteTools(drive);
    for (const auto& [name, text] : c.files) drive.Write(name, Crlf(text));
    RunResult run = RunBatch(drive, c.args);
    EXPECT_EQ(run.out, Crlf(c.out));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.screen, "");
    for (const auto& [name, text] : c.after) EXPECT_EQ(drive.Read(name), Crlf(text)) << name;
    for (const std::string& name : c.missing) EXPECT_FALSE(drive.Exists(name)) << name;
  }
}

// Output that would go into a directory, a read-only file, a missing directory or
// a pipe is refused before the command runs; the run goes on.
TEST(Runbat, UnsafeRedirectionIsRefused) {
  TempDrive drive;
  WriteTools(drive);
  drive.MakeDirectory("DIR");
  drive.Write("RO.TXT", "keep");
  drive.MakeReadOnly("RO.TXT");
  mkfifo(drive.Host("PIPE").c_str(), 0644);
  drive.Write("T.BAT", Crlf("@echo off\necho x > DIR\nSHOWARGS x >> ro.txt\necho x > NODIR\\F.TXT\n"
                            "SHOWARGS x > PIPE\necho x >> *.TXT\necho still here\n"));
  RunResult run = RunBatch(drive, {"T.BAT"});
  EXPECT_EQ(run.out, Crlf("File creation error\nFile creation error\nFile creation error\nFile creation error\n"
                          "File creation error\nstill here\n"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(drive.Read("RO.TXT"), "keep");
  EXPECT_FALSE(drive.Exists("NODIR"));
}

// Output redirected through a link of the run's own user to a file follows it
// beneath the drive's root: an absolute target counts from the root, as for every
// link, and ".." stops there.
TEST(Runbat, RedirectionThroughALinkStaysBeneathTheRoot) {
  TempDrive drive;
  drive.MakeDirectory("LOGS");
  drive.MakeDirectory("WORK");
  drive.MakeDirectory("WORK/LOGS");
  for (const char* log : {"LOGS/ABS.LOG", "LOGS/UP.LOG", "WORK/LOGS/ABS.LOG"}) drive.Write(log, "old");
  ASSERT_EQ(symlink("/LOGS/ABS.LOG", drive.Host("WORK/ABS.LOG").c_str()), 0);
  ASSERT_EQ(symlink("../../../LOGS/UP.LOG", drive.Host("WORK/UP.LOG").c_str()), 0);
  drive.Write("WORK/T.BAT", Crlf("@echo off\necho one > ABS.LOG\necho two > UP.LOG\n"));
  RunOptions options;
  options.cwd = "WORK";
  RunResult run = RunTool("runbat", {"T.BAT"}, drive, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(drive.Read("LOGS/ABS.LOG"), Crlf("one\n"));
  EXPECT_EQ(drive.Read("LOGS/UP.LOG"), Crlf("two\n"));
  EXPECT_EQ(drive.Read("WORK/LOGS/ABS.LOG"), "old");
}

// Programs are looked up beside runbat first, then on PATH, never in the current
// directory unless PATH names it.
TEST(Runbat, ProgramLookup) {
  TempDrive drive;
  WriteTools(drive);
  drive.Write("WORK/localprog", "#!/bin/sh\necho local\n");
  chmod(drive.Host("WORK/localprog").c_str(), 0755);
  drive.Write("WORK/T.BAT", Crlf("@echo off\nLOCALPROG\nrostrim > USAGE.TXT\n"));
  RunOptions options;
  options.cwd = "WORK";
  options.env = {{"PATH", drive.Host("TOOLS")}};
  RunResult run = RunTool("runbat", {"T.BAT"}, drive, options);
  EXPECT_EQ(run.out, Crlf("Bad command or file name\n"));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(drive.Read("WORK/USAGE.TXT").find("Syntax:"), std::string::npos);
  options.env = {{"PATH", drive.Host("TOOLS") + ":."}};
  run = RunTool("runbat", {"T.BAT"}, drive, options);
  EXPECT_EQ(run.out, "local\n");
}

// A program that has gone since its command's first line is looked up again: the
// next directory on PATH holds another one.
TEST(Runbat, ProgramGoneSinceItsLookupIsLookedUpAgain) {
  TempDrive drive;
  WriteTools(drive);
  drive.Write("TOOLS/hide", "#!/bin/sh\n/bin/mv \"${0%/*}/showargs\" \"${0%/*}/gone\"\n");
  drive.Write("MORE/showargs", "#!/bin/sh\nprintf 'more[%s]\\r\\n' \"$1\"\n");
  chmod(drive.Host("TOOLS/hide").c_str(), 0755);
  chmod(drive.Host("MORE/showargs").c_str(), 0755);
  drive.Write("T.BAT", Crlf("@echo off\nSHOWARGS a\nhide\nSHOWARGS b\n"));
  RunOptions options;
  options.env = {{"PATH", drive.Host("TOOLS") + ":" + drive.Host("MORE")}};
  RunResult run = RunTool("runbat", {"T.BAT"}, drive, options);
  EXPECT_EQ(run.out, Crlf("[a]\nmore[b]\n"));
  EXPECT_EQ(run.status, 0);
}

// Lines end at CR, CR LF or a bare LF; Ctrl-Z ends the batch file.
TEST(Runbat, LineEnds) {
  TempDrive drive;
  drive.Write("T.BAT", "@echo off\necho one\recho two\r\n\necho three\x1a\r\necho unreached\r\n");
  RunResult run = RunBatch(drive, {"T.BAT"});
  EXPECT_EQ(run.out, Crlf("one\ntwo\nthree\n"));
  EXPECT_EQ(run.status, 0);
}

TEST(Runbat, CallNestingEndsAtItsLimit) {
  TempDrive drive;
  drive.Write("SELF.BAT", Crlf("@echo off\ncall SELF.BAT\necho unreached\n"));
  RunResult run = RunBatch(drive, {"SELF.BAT"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.screen.find("Error 201"), std::string::npos) << run.screen;
}

}  // namespace
}  // namespace rost::testing
