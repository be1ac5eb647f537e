// rostgen as a user meets it: ORVA.CTL, the mail authority file and the list
// control files in a temporary drive, ROSTJOBS.BAT, standard output and the exit
// status compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

// The banner goes to the screen, which the tests keep apart from standard output (run.out). Most
// runs must show exactly this text there; a fatal error report follows it, so those tests compare
// just the first kBanner.size() bytes and search the rest.
const std::string kBanner = Crlf("Tamsek's List Optimizer Batch File Creation Tool version 20040705\n");
// Ends in a bare line feed because BatchHeader joins it into a longer text that goes through Crlf
// as a whole.
const std::string kRule = ":: " + std::string(72, '-') + "\n";

// The 19 header lines for a mail authority path as it shows in line 16.
std::string BatchHeader(const std::string& mailAuthority) {
  // The 26 blanks and the '// words after them are bytes expected in the batch file's first line,
  // not a remark of this source.
  return Crlf("@echo off" + std::string(26, ' ') + "'// write header to batch file\n"
              ":: This file was created by RostGen 20040705\n" + kRule +
              ":: Call this batch file from your AUTOEXEC.BAT or QUIETRUN.BAT file using\n"
              ":: the following syntax.\n"
              "::   CALL ROSTJOBS.BAT\n"
              ":: Or, if you want to automatically remove duplicate entries\n"
              "::   CALL ROSTJOBS.BAT /ND\n"
              "::\n"
              ":: If you call this batch file with the /ND command line switch, duplicate\n"
              ":: names will be filtered from each list individually.\n"
              "::\n"
              ":: If you only want to filter duplicates from selected lists, change the %1\n"
              ":: parameter below to /ND for the lists you wish to filter.\n" + kRule +
              ":: The following lists were found in " + mailAuthority + "\n"
              "::\n"
              "echo Sorting list server member files.\n"
              "echo Sorting list server member files. >> rostrim.log\n");
}

// The :end label is the target of the goto in MemberLines. The echo stands before it, so a batch
// run whose sort fails jumps past the completion message.
const std::string kTrailer = Crlf("echo List sorting is complete.\n:end\n");

// The two batch lines for a member path as written.
std::string MemberLines(const std::string& member) {
  // %1 hands the batch file's own first argument (/ND, or nothing) on to rostrim. "if errorlevel
  // 1" holds for an exit status of 1 or more, so the first failing sort ends the batch. The line
  // ends are already CR LF here: join the result to other converted text, and do not pass it
  // through Crlf again.
  return "ROSTRIM %1 " + member + " >> rostrim.log\r\nif errorlevel 1 goto end\r\n";
}

// The directory is named from the drive's root. An empty name stands for the root itself, which is
// where CheckListCases looks for the batch file.
RunOptions InDirectory(const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return options;
}

// This line is expected even when lists failed: it says that the batch file was written, and the
// error summary follows it.
const std::string kComplete = Crlf("* Batch file creation is complete (ROSTJOBS.BAT)\n");

// ORVA.CTL names C:\ORVA\AUTH.TXT, which holds `authority`.
void WriteServer(const TempDrive& drive, const std::string& authority) {
  // The value has no drive letter. rostgen puts one in front, so the batch header shows
  // C:\ORVA\AUTH.TXT.
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  // Stored as given, so callers pass CR LF line ends themselves; that lets a case store a tab or
  // other odd bytes unchanged.
  drive.Write("ORVA/AUTH.TXT", authority);
}

// Three lists take three ways through the run: NEWS has lower-case paths with slashes, CLUB names
// its member file on drive D:, and the control file of OLD does not exist. The first two get batch
// lines, the third an error line at the end.
TEST(Rostgen, WholeRunOfTheExampleServer) {
  TempDrive drive;
  // The run starts in TOOLS, so the directory must exist before it. It also keeps the place of the
  // batch file apart from that of the control files.
  drive.MakeDirectory("TOOLS");
  WriteServer(drive, Crlf("LIST NEWS /orva/lists/news.ctl\n"
                          "LIST CLUB C:\\ORVA\\LISTS\\CLUB.CTL ; club list\n"
                          "LIST OLD C:\\ORVA\\LISTS\\OLD.CTL\n"));
  drive.Write("ORVA/LISTS/news.ctl", Crlf("ADDRESSES=/orva/lists/news.lst\n"));
  // The member file's D: is expected to become C:, the drive of the control file given as
  // argument. The key in mixed case must match too.
  drive.Write("ORVA/LISTS/CLUB.CTL", Crlf("Addresses=D:\\ORVA\\LISTS\\CLUB.LST\n"));

  RunResult run = RunTool("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive, InDirectory("TOOLS"));

  // The batch lines carry the member paths in upper case with backslashes, while the "* Found"
  // lines below keep the letter case of the control file: /orva/lists/news.lst gives
  // C:\ORVA\LISTS\NEWS.LST here and C:\orva\lists\news.lst there.
  std::string batch = drive.Read("TOOLS/ROSTJOBS.BAT");
  EXPECT_EQ(batch, BatchHeader("C:\\ORVA\\AUTH.TXT") + MemberLines("C:\\ORVA\\LISTS\\NEWS.LST") +
                       MemberLines("C:\\ORVA\\LISTS\\CLUB.LST") + kTrailer);
  // An independent check of the layout: 19 header lines, 2 lines for each of the 2 lists found and
  // 2 trailer lines make 25. Stepping by 2 passes over the CR LF just counted.
  int lines = 0;
  for (size_t at = batch.find("\r\n"); at != std::string::npos; at = batch.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 25);
  EXPECT_EQ(run.out, Crlf("* Reading C:\\ORVA\\ORVA.CTL\n"
                          "* Found C:\\orva\\lists\\news.lst\n"
                          "* Found C:\\ORVA\\LISTS\\CLUB.LST\n"
                          "* Batch file creation is complete (ROSTJOBS.BAT)\n"
                          "The following errors were detected.\n"
                          "\n"
                          "* Error: List control file not found (C:\\ORVA\\LISTS\\OLD.CTL)\n"));
  // One missing list is enough for status 1, although the batch file was written and holds the
  // other lists.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kBanner);
  EXPECT_FALSE(drive.Exists("ROSTJOBS.BAT"));
}

// Begins with an empty line and goes to standard output, while the banner above it goes to the
// screen.
const std::string kUsage = Crlf("\n"
                                "This is a tool to create a batch file for the ROSTRIM program. It will\n"
                                "read the ORVA.CTL file to locate the mail authority file and all of the\n"
                                "list servers hosted on the ORVA. The resulting batch file (ROSTJOBS.BAT)\n"
                                "\n"
                                "Syntax:\n"
                                "  ROSTGEN <[path\\]orva.ctl>\n");

// Asking for the usage screen is no failure: the status is 0 and no batch file is made.
TEST(Rostgen, UsageScreen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // An argument of blanks counts as none. A question mark anywhere in the argument asks for the
  // usage screen, even where the pattern would match the ORVA.CTL that is there; a star does not,
  // and ControlFileFailures has that case.
  const Case cases[] = {
      {"no argument", {}},
      {"blanks only", {"   "}},
      {"slash question mark", {"/?"}},
      {"wildcard in the path", {"C:\\ORVA\\ORVA.?TL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    // The server is complete, so a missing batch file is due to the argument and not to a missing
    // control file.
    WriteServer(drive, "");
    RunResult run = RunTool("rostgen", c.args, drive);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.screen, kBanner);
    EXPECT_FALSE(drive.Exists("ROSTJOBS.BAT"));
  }
}

// A second drive D: beside C: in the same temporary directory.
RunOptions WithDriveD(const TempDrive& drive, const std::string& cwd = "") {
  RunOptions options = InDirectory(cwd);
  // DDRIVE lies below the root that is drive C:, so one TempDrive serves both drives: a test
  // writes DDRIVE/ORVA/AUTH.TXT to store D:\ORVA\AUTH.TXT.
  drive.MakeDirectory("DDRIVE");
  options.env.push_back({"DOS_DRIVE_D", drive.Host("DDRIVE")});
  return options;
}

struct FileBytes {
  std::string path;  // below the root of the temporary directory
  std::string bytes;
};

// Every way the control-file resolution ends the run: the messages after the
// banner, exit status 1, and no batch file written or changed.
TEST(Rostgen, ControlFileFailures) {
  // The control file is stored for each case, even when the argument names another file; an empty
  // orvaCtl gives an empty file, not a missing one.
  struct Case {
    const char* name;
    std::string orvaCtl;    // bytes as stored
    std::string argument;
    // Holds converted bytes, since some cases expect a name in which a control character shows as
    // ^ and a letter.
    std::string out;        // bytes of standard output
    std::string screenHas;  // a fatal error report after the banner, or empty
  };
  // Printed once the argument has passed the check that the file exists, so the case with NONE.CTL
  // has no such line. The path shows in upper case even when the argument was in lower case.
  const std::string reading = Crlf("* Reading C:\\ORVA\\ORVA.CTL\n");
  const std::string notListed = Crlf("* Error: Mail authority file not found listed in C:\\ORVA\\ORVA.CTL\n");
  // The key must be followed by a blank: a tab, an equals sign, further letters or the line's end
  // make it another line. The first line that matches decides, even with an empty value, so a good
  // MAIL_AUTH line after it is not tried. The star passes the existence check, gets its "*
  // Reading" line and then fails on opening with error 64.
  const Case cases[] = {
      {"no such control file", "", "C:\\ORVA\\NONE.CTL", Crlf("* File not found (C:\\ORVA\\NONE.CTL)\n"), ""},
      {"empty control file", "", "C:\\ORVA\\ORVA.CTL", reading + notListed, ""},
      {"no MAIL_AUTH line",
       Crlf("; MAIL_AUTH \\ORVA\\AUTH.TXT\nMAIL_AUTHORITY \\ORVA\\AUTH.TXT\nMAIL_AUTH\t\\ORVA\\AUTH.TXT\n"
            "MAIL_AUTH=\\ORVA\\AUTH.TXT\nMAIL_AUTH\n"),
       "C:\\ORVA\\ORVA.CTL", reading + notListed, ""},
      {"first MAIL_AUTH value empty", Crlf("MAIL_AUTH \nMAIL_AUTH \\ORVA\\AUTH.TXT\n"), "C:\\ORVA\\ORVA.CTL",
       reading + notListed, ""},
      {"first MAIL_AUTH value blanks and a comment", Crlf("  mail_auth     ; none yet\nMAIL_AUTH \\ORVA\\AUTH.TXT\n"),
       "C:\\ORVA\\ORVA.CTL", reading + notListed, ""},
      {"argument in lower case", "", "c:\\orva\\orva.ctl", reading + notListed, ""},
      {"mail authority file missing", Crlf("MAIL_AUTH \\ORVA\\NONE.TXT\n"), "C:\\ORVA\\ORVA.CTL",
       reading + Crlf("* Error: Mail authority file not found (C:\\ORVA\\NONE.TXT)\n"), ""},
      {"mail authority on another drive is looked for on this one", Crlf("MAIL_AUTH D:\\ORVA\\AUTH.TXT\n"),
       "C:\\ORVA\\ORVA.CTL", reading + Crlf("* Error: Mail authority file not found (C:\\ORVA\\AUTH.TXT)\n"), ""},
      {"slashes stay slashes", Crlf("MAIL_AUTH /orva/none.txt\n"), "C:\\ORVA\\ORVA.CTL",
       reading + Crlf("* Error: Mail authority file not found (C:/orva/none.txt)\n"), ""},
      // A line feed without a CR is part of the line, and would end the comment line
      // of the batch file early.
      {"mail authority name with a line feed", "MAIL_AUTH \\ORVA\\AUTH\nX.TXT\r\n", "C:\\ORVA\\ORVA.CTL",
       reading + "* Error: Mail authority file name not usable in a batch file (C:\\ORVA\\AUTH^JX.TXT)\r\n", ""},
      {"control file cannot be opened", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"), "C:\\ORVA\\ORVA.*",
       Crlf("* Reading C:\\ORVA\\ORVA.*\n"), "Error 64"},
      // Saved by an editor that writes LF line ends, either file would be read as one line.
      {"control file with LF line ends", "MAIL_AUTH \\ORVA\\AUTH.TXT\n", "c:\\orva\\orva.ctl",
       reading + "* Error: Control file has LF line ends, not CR LF; save it with CR LF line ends "
                 "(C:\\ORVA\\ORVA.CTL)\r\n",
       ""},
      {"mail authority file with LF line ends", Crlf("MAIL_AUTH \\ORVA\\LF.TXT\n"), "C:\\ORVA\\ORVA.CTL",
       reading + "* Error: Mail authority file has LF line ends, not CR LF; save it with CR LF line ends "
                 "(C:\\ORVA\\LF.TXT)\r\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    RunOptions options = WithDriveD(drive, "TOOLS");
    drive.MakeDirectory("TOOLS");
    drive.Write("ORVA/ORVA.CTL", c.orvaCtl);
    // A decoy on D:. C:\ORVA\AUTH.TXT is not written, so the case that names D: ends with "not
    // found" just when the drive is replaced by C:; a run that followed the D: path would find
    // this file and succeed.
    drive.Write("DDRIVE/ORVA/AUTH.TXT", "");
    // The file with the line feed in its name exists, so that case is refused for the name and not
    // because the file is missing.
    drive.Write("ORVA/AUTH\nX.TXT", "");
    drive.Write("ORVA/LF.TXT", "LIST NEWS C:\\ORVA\\NEWS.CTL\nLIST CLUB C:\\ORVA\\CLUB.CTL\n");

    RunResult run = RunTool("rostgen", {c.argument}, drive, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    // Without a fatal report the screen must hold the banner and nothing more. With one, the
    // report is searched for by its error number after the banner is checked.
    if (c.screenHas.empty()) {
      EXPECT_EQ(run.screen, kBanner);
    } else {
      EXPECT_EQ(run.screen.substr(0, kBanner.size()), kBanner);
      EXPECT_NE(run.screen.find(c.screenHas), std::string::npos) << run.screen;
    }
    EXPECT_FALSE(drive.Exists("TOOLS/ROSTJOBS.BAT"));

    // The same failure again with an old batch file in place. The snapshot is taken after the file
    // is written and covers the whole drive, so it would also show a work file left behind.
    drive.Write("TOOLS/ROSTJOBS.BAT", "old batch file\r\n");
    auto before = drive.Snapshot();
    EXPECT_EQ(RunTool("rostgen", {c.argument}, drive, options).status, 1);
    EXPECT_EQ(drive.Snapshot(), before);
  }
}

// How the mail authority file is found: ROSTJOBS.BAT lands in the current
// directory, with the mail authority path upper-cased in its header.
TEST(Rostgen, MailAuthorityResolution) {
  struct Case {
    const char* name;
    std::vector<FileBytes> files;
    std::string argument;
    std::string cwd;
    std::string reading;     // the "* Reading " line
    std::string shownPath;   // as header line 16 shows it
    std::string batchFile;   // where ROSTJOBS.BAT lands
  };
  // The mail authority file has a comment and no LIST line, so the expected batch file is the bare
  // header and trailer, and the path in the header is what differs between cases.
  const std::vector<FileBytes> server = {{"ORVA/AUTH.TXT", Crlf("; no lists yet\n")}};
  auto with = [&](std::string orvaCtl) {
    std::vector<FileBytes> files = server;
    files.push_back({"ORVA/ORVA.CTL", Crlf(orvaCtl)});
    return files;
  };
  // A drive in the value gives way to the drive of the argument: D:\ORVA\AUTH.TXT is read as
  // C:\ORVA\AUTH.TXT. A relative value stays relative, so AUTH.TXT shows as C:AUTH.TXT and is
  // found from the current directory ORVA. An argument without a drive takes that of the current
  // directory, D: in the last case, though the "* Reading" line shows it as typed. Unlike LIST,
  // the MAIL_AUTH key may be indented.
  const Case cases[] = {
      {"plain", with("MAIL_AUTH \\ORVA\\AUTH.TXT\n"), "C:\\ORVA\\ORVA.CTL", "", "C:\\ORVA\\ORVA.CTL",
       "C:\\ORVA\\AUTH.TXT", "ROSTJOBS.BAT"},
      {"comments and other keys first",
       with("; ORVA control file\n;MAIL_AUTH \\NONE.TXT\nMAIL_AUTHORITY \\NONE.TXT\nHOST orva\n"
            "MAIL_AUTH \\ORVA\\AUTH.TXT ; mail authority\n"),
       "C:\\ORVA\\ORVA.CTL", "", "C:\\ORVA\\ORVA.CTL", "C:\\ORVA\\AUTH.TXT", "ROSTJOBS.BAT"},
      {"indented, on another drive", with("    MAIL_AUTH    D:\\ORVA\\AUTH.TXT   \n"), "C:\\ORVA\\ORVA.CTL", "",
       "C:\\ORVA\\ORVA.CTL", "C:\\ORVA\\AUTH.TXT", "ROSTJOBS.BAT"},
      {"key and value in lower case", with("mail_auth \\orva\\auth.txt\n"), "C:\\ORVA\\ORVA.CTL", "",
       "C:\\ORVA\\ORVA.CTL", "C:\\ORVA\\AUTH.TXT", "ROSTJOBS.BAT"},
      {"first of two MAIL_AUTH lines", with("MAIL_AUTH \\ORVA\\AUTH.TXT\nMAIL_AUTH \\ORVA\\NONE.TXT\n"),
       "C:\\ORVA\\ORVA.CTL", "", "C:\\ORVA\\ORVA.CTL", "C:\\ORVA\\AUTH.TXT", "ROSTJOBS.BAT"},
      {"slashes kept", with("MAIL_AUTH /orva/auth.txt\n"), "C:\\ORVA\\ORVA.CTL", "", "C:\\ORVA\\ORVA.CTL",
       "C:/ORVA/AUTH.TXT", "ROSTJOBS.BAT"},
      {"lower-case argument, relative value", with("MAIL_AUTH auth.txt\n"), "c:orva.ctl", "ORVA",
       "C:ORVA.CTL", "C:AUTH.TXT", "ORVA/ROSTJOBS.BAT"},
      {"drive prefix of the current directory", {{"DDRIVE/ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n")},
                                                 {"DDRIVE/ORVA/AUTH.TXT", ""}},
       "ORVA.CTL", "DDRIVE/ORVA", "ORVA.CTL", "D:\\ORVA\\AUTH.TXT", "DDRIVE/ORVA/ROSTJOBS.BAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    // The current directory is not made here: a case that names one must also store a file in it,
    // as the ORVA and DDRIVE/ORVA cases do.
    RunOptions options = WithDriveD(drive, c.cwd);
    for (const FileBytes& file : c.files) drive.Write(file.path, file.bytes);
    RunResult run = RunTool("rostgen", {c.argument}, drive, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Crlf("* Reading " + c.reading + "\n") + kComplete);
    EXPECT_EQ(run.screen, kBanner);
    EXPECT_EQ(drive.Read(c.batchFile), BatchHeader(c.shownPath) + kTrailer);
  }
}

// A server C:\ORVA (with a second drive D:) whose mail authority file holds the
// given LIST lines, and what rostgen makes of it.
struct ListCase {
  const char* name;
  std::string authority;         // lines of the mail authority file, bytes as stored
  std::vector<FileBytes> files;  // list control files
  std::string batchLines;        // between the header and the trailer
  std::string found;             // the "* Found " lines
  std::string errors;            // the error lines of the summary
};

// Each case is expected to write a batch file, even one without batch lines, so header and trailer
// are added here and a case gives just what lies between them.
void CheckListCases(const std::vector<ListCase>& cases) {
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    RunOptions options = WithDriveD(drive);
    WriteServer(drive, c.authority);
    for (const FileBytes& file : c.files) drive.Write(file.path, file.bytes);
    RunResult run = RunTool("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive, options);
    EXPECT_EQ(drive.Read("ROSTJOBS.BAT"), BatchHeader("C:\\ORVA\\AUTH.TXT") + c.batchLines + kTrailer);
    // The heading and its empty line appear just when there are errors. The same test decides the
    // status below: an empty errors text means 0, otherwise 1.
    std::string summary = c.errors.empty() ? "" : Crlf("The following errors were detected.\n\n") + c.errors;
    EXPECT_EQ(run.out, Crlf("* Reading C:\\ORVA\\ORVA.CTL\n") + c.found + kComplete + summary);
    EXPECT_EQ(run.status, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(run.screen, kBanner);
  }
}

// The NAME line comes first, so finding the member file means passing over a line with another
// key. Later tests put this list after a bad one to show that the run went on.
const FileBytes kNewsControl = {"ORVA/NEWS.CTL", Crlf("NAME News\nADDRESSES=C:\\LISTS\\NEWS.LST\n")};
const std::string kNewsLines = MemberLines("C:\\LISTS\\NEWS.LST");
const std::string kNewsFound = Crlf("* Found C:\\LISTS\\NEWS.LST\n");

// A list control file C:\ORVA\NEWS.CTL with one more line.
std::vector<FileBytes> NewsControlWith(const std::string& line) {
  // The line is stored unconverted, so a case can put CR LF inside it to get two lines, or leave a
  // blank at its end.
  return {{"ORVA/NEWS.CTL", Crlf("NAME News\n") + line + "\r\n"}};
}

// Some lists drop out silently, with status 0: those whose control file has no ADDRESSES= line at
// the start of a line, or whose first one is empty. A control file that cannot be found gives an
// error line instead.
TEST(Rostgen, ListsAndMemberFiles) {
  // LIST must begin its line and be followed by a blank. With two fields or more the second is the
  // path; with one field, that one is. Blanks alone separate fields, so NEWS, a tab and a path
  // make one field, which gets C: in front and shows the tab as ^I. A semicolon starts a comment
  // in a LIST line but not after ADDRESSES=, where a trailing blank is kept as well. A list named
  // twice gets its batch lines twice.
  CheckListCases({
      {"no LIST lines", Crlf("; lists\n LIST NEWS C:\\ORVA\\NEWS.CTL\nLIST\tNEWS C:\\ORVA\\NEWS.CTL\nLIST\n"
                             "LISTS NEWS C:\\ORVA\\NEWS.CTL\n;LIST NEWS C:\\ORVA\\NEWS.CTL\n"),
       {kNewsControl}, "", "", ""},
      {"comment after the value", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL ; news\n"), {kNewsControl}, kNewsLines,
       kNewsFound, ""},
      {"one field", Crlf("LIST C:\\ORVA\\NEWS.CTL\n"), {kNewsControl}, kNewsLines, kNewsFound, ""},
      {"runs of blanks and a third field", Crlf("LIST    NEWS    C:\\ORVA\\NEWS.CTL   extra\n"), {kNewsControl},
       kNewsLines, kNewsFound, ""},
      {"lower-case key, slashes", Crlf("list news c:/orva/news.ctl\n"), {kNewsControl}, kNewsLines, kNewsFound, ""},
      {"list control file on another drive", Crlf("LIST NEWS D:\\ORVA\\NEWS.CTL\n"),
       {kNewsControl, {"DDRIVE/ORVA/NEWS.CTL", Crlf("ADDRESSES=D:\\OTHER.LST\n")}}, kNewsLines, kNewsFound, ""},
      {"fields separated by a tab", "LIST NEWS\tC:\\ORVA\\NEWS.CTL\r\n", {kNewsControl}, "", "",
       "* Error: List control file not found (C:NEWS^IC:\\ORVA\\NEWS.CTL)\r\n"},
      {"two missing list control files, in order",
       Crlf("LIST OLD C:\\ORVA\\OLD.CTL\nLIST NEWS C:\\ORVA\\NEWS.CTL\nLIST GONE c:\\orva\\gone.ctl\n"), {kNewsControl},
       kNewsLines, kNewsFound,
       Crlf("* Error: List control file not found (C:\\ORVA\\OLD.CTL)\n"
            "* Error: List control file not found (C:\\orva\\gone.ctl)\n")},
      {"one list control file twice", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\nLIST AGAIN C:\\ORVA\\NEWS.CTL\n"),
       {kNewsControl}, kNewsLines + kNewsLines, kNewsFound + kNewsFound, ""},
      {"ADDRESSES= with a trailing blank", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"),
       NewsControlWith("ADDRESSES=C:\\LISTS\\NEWS.LST "), MemberLines("C:\\LISTS\\NEWS.LST "),
       Crlf("* Found C:\\LISTS\\NEWS.LST \n"), ""},
      {"ADDRESSES= with a semicolon: no comment, and the blanks inside refuse it",
       Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"),
       NewsControlWith("ADDRESSES=C:\\LISTS\\NEWS.LST ; members"), "", "",
       "* Error: Member file name not usable in a batch file (C:\\LISTS\\NEWS.LST ; members)\r\n"},
      {"relative member path", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"), NewsControlWith("addresses=lists/news.lst"),
       MemberLines("C:LISTS\\NEWS.LST"), Crlf("* Found C:lists\\news.lst\n"), ""},
      {"member file on another drive", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"),
       NewsControlWith("ADDRESSES=d:/lists/news.lst"), MemberLines("C:\\LISTS\\NEWS.LST"),
       Crlf("* Found C:\\lists\\news.lst\n"), ""},
      {"first ADDRESSES= line empty", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"),
       NewsControlWith("ADDRESSES=\r\nADDRESSES=C:\\LISTS\\NEWS.LST"), "", "", ""},
      {"first of two ADDRESSES= lines", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"),
       NewsControlWith("ADDRESSES=C:\\LISTS\\NEWS.LST\r\nADDRESSES=C:\\LISTS\\OTHER.LST"), kNewsLines, kNewsFound, ""},
      {"no ADDRESSES= line", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"),
       NewsControlWith(" ADDRESSES=C:\\LISTS\\NEWS.LST\r\nADDRESSES C:\\LISTS\\NEWS.LST"), "", "", ""},
  });
}

// A list control file that is found but cannot be opened or read, or whose lines
// end in LF alone, leaves out its own list with an error line that says why; the
// lists after it get their batch lines. A name too long to open is refused whole,
// never opened cut short.
TEST(Rostgen, ListControlFilesThatCannotBeRead) {
  // 200 + 1 + 104 characters, and 3 more for "C:/", make a path of 308. It is split in two because
  // a single name of that length would pass the 255 bytes that common host file systems allow. The
  // file is really stored, so the refusal is due to the length.
  const std::string longPath = std::string(200, 'A') + "/" + std::string(100, 'B') + ".CTL";
  // The bad list comes first, so the batch lines of NEWS prove that the run went on after the
  // error.
  auto withNews = [](const std::string& path) {
    return Crlf("LIST BAD " + path + "\nLIST NEWS C:\\ORVA\\NEWS.CTL\n");
  };
  auto error = [](const std::string& message, const std::string& path) {
    return "* Error: List control file " + message + " (" + path + ")\r\n";
  };
  const std::string lfEnds = "has LF line ends, not CR LF; save it with CR LF line ends";
  // The long line has 40000 bytes against the limit of 32750 in the message. LF line ends are
  // refused when the file has a line feed but no CR LF, even with a single line; a file with no
  // line feed at all is read. A bare line feed in a file that does have CR LF ends counts as part
  // of its line, as in MemberPathsInBatchLines.
  CheckListCases({
      {"a name too long to open", withNews("C:/" + longPath),
       {kNewsControl, {longPath, Crlf("ADDRESSES=C:\\LISTS\\LONG.LST\n")}}, kNewsLines, kNewsFound,
       error("cannot be read: error 64, bad file name", "C:\\" + std::string(200, 'A') + "\\" +
                                                           std::string(100, 'B') + ".CTL")},
      {"a line longer than a text", withNews("C:\\ORVA\\BAD.CTL"),
       {kNewsControl, {"ORVA/BAD.CTL", std::string(40000, 'x') + Crlf("\nADDRESSES=C:\\LISTS\\BAD.LST\n")}},
       kNewsLines, kNewsFound, error("cannot be read: error 15, line longer than 32750 bytes", "C:\\ORVA\\BAD.CTL")},
      {"LF line ends", withNews("C:\\ORVA\\BAD.CTL"),
       {kNewsControl, {"ORVA/BAD.CTL", "NAME Bad\nADDRESSES=C:\\LISTS\\BAD.LST\n"}}, kNewsLines, kNewsFound,
       error(lfEnds, "C:\\ORVA\\BAD.CTL")},
      {"LF line ends, one line without an end", withNews("C:\\ORVA\\BAD.CTL"),
       {kNewsControl, {"ORVA/BAD.CTL", "ADDRESSES=C:\\LISTS\\BAD.LST\n"}}, kNewsLines, kNewsFound,
       error(lfEnds, "C:\\ORVA\\BAD.CTL")},
      {"one line and no line end at all is read", withNews("C:\\ORVA\\ONE.CTL"),
       {kNewsControl, {"ORVA/ONE.CTL", "ADDRESSES=C:\\LISTS\\ONE.LST"}},
       MemberLines("C:\\LISTS\\ONE.LST") + kNewsLines, Crlf("* Found C:\\LISTS\\ONE.LST\n") + kNewsFound, ""},
  });
}

// A LIST value that names a drive, a directory or a pattern is no list control
// file: it is recorded as missing, even where files match, and the run goes on.
TEST(Rostgen, ListValueThatNamesNoOneFile) {
  // The path is expected as rostgen completes it: C: in front or in place of another drive, and
  // slashes turned into backslashes. So an empty value and a bare D: both show as "C:".
  auto missing = [](const std::string& path) { return "* Error: List control file not found (" + path + ")\r\n"; };
  auto then = [](const std::string& line) { return Crlf(line + "\nLIST NEWS C:\\ORVA\\NEWS.CTL\n"); };
  // The star and the question mark both match the stored NEWS.CTL, so these cases fail if a
  // pattern is ever expanded or taken for its first match.
  CheckListCases({
      {"empty value", then("LIST "), {kNewsControl}, kNewsLines, kNewsFound, missing("C:")},
      {"blanks only", then("LIST     "), {kNewsControl}, kNewsLines, kNewsFound, missing("C:")},
      {"a drive alone", then("LIST NEWS D:"), {kNewsControl}, kNewsLines, kNewsFound, missing("C:")},
      {"a directory", then("LIST NEWS C:\\ORVA\\"), {kNewsControl}, kNewsLines, kNewsFound, missing("C:\\ORVA\\")},
      {"a directory with slashes", then("LIST NEWS /orva/"), {kNewsControl}, kNewsLines, kNewsFound,
       missing("C:\\orva\\")},
      {"a star", then("LIST NEWS C:\\ORVA\\*.CTL"), {kNewsControl}, kNewsLines, kNewsFound,
       missing("C:\\ORVA\\*.CTL")},
      {"a question mark", then("LIST NEWS C:\\ORVA\\NEWS.C?L"), {kNewsControl}, kNewsLines, kNewsFound,
       missing("C:\\ORVA\\NEWS.C?L")},
  });
}

// A member path from the server's files must not change what its batch line does.
TEST(Rostgen, MemberPathsInBatchLines) {
  using namespace std::string_literals;
  auto unusable = [](const std::string& path) {
    return "* Error: Member file name not usable in a batch file (" + path + ")\r\n";
  };
  // The list HOLD names the member path under test; NEWS follows it.
  auto server = [](const std::string& addresses) {
    // The value is not passed through Crlf, so a bare line feed in it reaches the file as it is,
    // inside the ADDRESSES= line.
    return std::vector<FileBytes>{kNewsControl, {"ORVA/HOLD.CTL", "ADDRESSES=" + addresses + "\r\n"}};
  };
  const std::string lists = Crlf("LIST HOLD C:\\ORVA\\HOLD.CTL\nLIST NEWS C:\\ORVA\\NEWS.CTL\n");
  // Redirection signs, pipes, control characters and wildcards refuse the path; a percent sign is
  // doubled instead, because a batch file reads %% as one percent sign and %1 as its parameter. So
  // 100%.LST is written as 100%%.LST, while the "* Found" line shows it single. The NUL case needs
  // the s suffix: a plain literal would end at the NUL byte when made into a string.
  CheckListCases({
      {"output redirection", lists, server("C:\\L\\A.LST > C:\\ORVA\\ORVA.CTL"), kNewsLines, kNewsFound,
       unusable("C:\\L\\A.LST > C:\\ORVA\\ORVA.CTL")},
      {"input redirection", lists, server("C:\\L\\A.LST<NUL"), kNewsLines, kNewsFound, unusable("C:\\L\\A.LST<NUL")},
      {"a pipe", lists, server("C:\\L\\A.LST|DEL C:\\ORVA\\ORVA.CTL"), kNewsLines, kNewsFound,
       unusable("C:\\L\\A.LST|DEL C:\\ORVA\\ORVA.CTL")},
      {"a line feed", lists, server("C:\\L\\A.LST\nDEL C:\\ORVA\\ORVA.CTL"), kNewsLines, kNewsFound,
       unusable("C:\\L\\A.LST^JDEL C:\\ORVA\\ORVA.CTL")},
      {"a tab", lists, server("C:\\L\\A\t.LST"), kNewsLines, kNewsFound, unusable("C:\\L\\A^I.LST")},
      {"a NUL byte", lists, server("C:\\L\\A\0.LST"s), kNewsLines, kNewsFound, unusable("C:\\L\\A^@.LST")},
      {"a question mark: rostrim would show its usage screen and end with status 0", lists,
       server("C:\\L\\A?.LST"), kNewsLines, kNewsFound, unusable("C:\\L\\A?.LST")},
      {"a star", lists, server("C:\\L\\*.LST"), kNewsLines, kNewsFound, unusable("C:\\L\\*.LST")},
      {"a percent sign", lists, server("C:\\L\\100%.LST"), MemberLines("C:\\L\\100%%.LST") + kNewsLines,
       Crlf("* Found C:\\L\\100%.LST\n") + kNewsFound, ""},
      {"a batch parameter", lists, server("c:\\l\\%1%.lst"), MemberLines("C:\\L\\%%1%%.LST") + kNewsLines,
       Crlf("* Found C:\\l\\%1%.lst\n") + kNewsFound, ""},
  });
}

// The batch file is replaced even when no list could be used: it then holds header and trailer
// alone, and the status of 1 tells of the failure.
TEST(Rostgen, ExistingBatchFileReplaced) {
  struct Case {
    const char* name;
    std::string storedAs;   // the existing batch file's name in the directory
    std::string authority;  // lines of the mail authority file
    std::string batchLines;
    int status;
  };
  const Case cases[] = {
      {"by the lists found", "ROSTJOBS.BAT", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"), kNewsLines, 0},
      {"when every list fails", "ROSTJOBS.BAT", Crlf("LIST OLD C:\\ORVA\\OLD.CTL\n"), "", 1},
      {"stored in lower case", "rostjobs.bat", Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n"), kNewsLines, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive, c.authority);
    drive.Write(kNewsControl.path, kNewsControl.bytes);
    // The old file is longer than the new one, so writing over it without cutting it off would
    // leave a tail of x bytes that the comparison finds.
    drive.Write("TOOLS/" + c.storedAs, std::string(5000, 'x') + "\r\n");
    RunResult run = RunTool("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive, InDirectory("TOOLS"));
    EXPECT_EQ(run.status, c.status);
    // Read under the old spelling: a file stored as rostjobs.bat keeps its name in lower case.
    EXPECT_EQ(drive.Read("TOOLS/" + c.storedAs), BatchHeader("C:\\ORVA\\AUTH.TXT") + c.batchLines + kTrailer);
    auto files = drive.Snapshot();
    // Each count is 0 or 1, so a sum of 1 means that no second file in the other spelling was made
    // beside the first.
    EXPECT_EQ(files.count("TOOLS/ROSTJOBS.BAT") + files.count("TOOLS/rostjobs.bat"), 1u);
  }
}

// A file that cannot be opened or written ends the run with the fatal error
// report on the screen; no completion line, and the old batch file stays whole,
// with no part of the new one left beside it.
TEST(Rostgen, BatchFileFailures) {
  struct Case {
    const char* name;
    std::string authority;
    bool readOnlyBatchFile;
    long fileSizeLimit;      // bytes, -1 for none
    std::string out;         // standard output after the "* Reading " line
    std::string screenHas;
    std::string batchFile;   // ROSTJOBS.BAT afterwards
  };
  const std::string oldBatch = "old batch file\r\n";
  const std::string newsList = Crlf("LIST NEWS C:\\ORVA\\NEWS.CTL\n");
  // The read-only file stops the run before a "* Found" line is printed, so the batch file is
  // checked before the lists are gone through. With the limit of 200 bytes, less than the header
  // alone, the list is still reported as found, and then the writing fails with error 61.
  const Case cases[] = {
      {"read-only batch file", newsList, true, -1, "", "Error 75", oldBatch},
      {"disk full", newsList, false, 200, kNewsFound, "Error 61", oldBatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive, c.authority);
    drive.Write(kNewsControl.path, kNewsControl.bytes);
    drive.Write("TOOLS/ROSTJOBS.BAT", oldBatch);
    if (c.readOnlyBatchFile) drive.MakeReadOnly("TOOLS/ROSTJOBS.BAT");
    RunOptions options = InDirectory("TOOLS");
    // The limit on file size stands in for a full disk: a write past it fails.
    options.fileSizeLimit = c.fileSizeLimit;
    RunResult run = RunTool("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Crlf("* Reading C:\\ORVA\\ORVA.CTL\n") + c.out);
    EXPECT_EQ(run.screen.substr(0, kBanner.size()), kBanner);
    EXPECT_NE(run.screen.find(c.screenHas), std::string::npos) << run.screen;
    EXPECT_EQ(drive.Read("TOOLS/ROSTJOBS.BAT"), c.batchFile);
    auto files = drive.Snapshot();
    // rfind with position 0 tests for a prefix: it gives 0 for a name that begins with "TOOLS/."
    // and npos for others. A work file under a hidden name beside the batch file would be caught
    // here.
    for (const auto& [name, bytes] : files) EXPECT_EQ(name.rfind("TOOLS/.", 0), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace rost::testing
