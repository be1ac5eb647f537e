// rostgen as a user meets it: ORVA.CTL, the mail authority file and the list
// control files in a temporary drive, ROSTJOBS.BAT, standard output and the exit
// status compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

const std::string kBanner = Crlf("Tamsek's List Optimizer Batch File Creation Tool version 20040705\n");
const std::string kRule = ":: " + std::string(72, '-') + "\n";

// The 19 header lines for a mail authority path as it shows in line 16.
std::string BatchHeader(const std::string& mailAuthority) {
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

const std::string kTrailer = Crlf("echo List sorting is complete.\n:end\n");

// The two batch lines for a member path as written.
std::string MemberLines(const std::string& member) {
  return "ROSTRIM %1 " + member + " >> rostrim.log\r\nif errorlevel 1 goto end\r\n";
}

RunOptions InDirectory(const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return options;
}

const std::string kComplete = Crlf("* Batch file creation is complete (ROSTJOBS.BAT)\n");

TEST(Rostgen, WholeRunOfTheExampleServer) {
  TempDrive drive;
  drive.MakeDirectory("TOOLS");
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT", Crlf("LIST NEWS /orva/lists/news.ctl\n"
                                    "LIST CLUB C:\\ORVA\\LISTS\\CLUB.CTL ; club list\n"
                                    "LIST OLD C:\\ORVA\\LISTS\\OLD.CTL\n"));
  drive.Write("ORVA/LISTS/news.ctl", Crlf("ADDRESSES=/orva/lists/news.lst\n"));
  drive.Write("ORVA/LISTS/CLUB.CTL", Crlf("Addresses=D:\\ORVA\\LISTS\\CLUB.LST\n"));

  RunResult run = RunTool("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive, InDirectory("TOOLS"));

  std::string batch = drive.Read("TOOLS/ROSTJOBS.BAT");
  EXPECT_EQ(batch, BatchHeader("C:\\ORVA\\AUTH.TXT") + MemberLines("C:\\ORVA\\LISTS\\NEWS.LST") +
                       MemberLines("C:\\ORVA\\LISTS\\CLUB.LST") + kTrailer);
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
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kBanner);
  EXPECT_FALSE(drive.Exists("ROSTJOBS.BAT"));
}

}  // namespace
}  // namespace rost::testing
