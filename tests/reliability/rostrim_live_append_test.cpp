// rostrim while the list server keeps appending to the member file: an append at
// any moment of the run, made as the server makes it (open by name, append,
// close), is never lost. A run that ends with exit status 0 has the appended
// address in the member file; one that cannot put it right stops with exit status
// 1 and says where the addresses are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

const std::vector<std::string> kArgs = {"C:\\LISTS\\SALES.LST", "C:\\INCL.LST"};
const std::string kInclude = Crlf("dave@site.test\n");
const std::string kReading = "* Reading input file: C:\\LISTS\\SALES.LST\r\n";

std::string Progress(int lines, const std::string& end) {
  return "* " + std::to_string(lines) + " Addresses, Sorting, Writing, " + end + "\r\n";
}

const std::string kList = Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nann@site.test\ncarl@other.test\n");
const std::string kJoiner = Crlf("joe@new.test\n");

struct AppendCase {
  const char* name;
  std::string stop;   // the run is held before this host operation while the server appends
  int status;
  std::string out;    // standard output after the reading line
  std::string member; // the member file afterwards
  std::string screen = "";
  std::string backup = kList + kJoiner;
};

const std::string kSortedWithJoiner =
    Crlf("+ERRORS-TO:=owner@site.test\njoe@new.test\ncarl@other.test\nann@site.test\nbob@site.test\ndave@site.test\n");
const std::string kSorted =
    Crlf("+ERRORS-TO:=owner@site.test\ncarl@other.test\nann@site.test\nbob@site.test\ndave@site.test\n");

// A run over the list and the include file, held before the host operation `stop`
// while the list server appends the joiner to `serverName` (below the drive's root)
// as it does, by name.
RunResult RunWhileTheServerAppends(TempDrive& drive, const std::string& stop, const std::string& serverName) {
  drive.Write("LISTS/SALES.LST", kList);
  drive.Write("INCL.LST", kInclude);
  Child child({FaultProgram("rostrim"), kArgs, "", stop, ""}, drive);
  EXPECT_TRUE(child.WaitStopped());
  EXPECT_TRUE(AppendAsServer(drive.Host(serverName), kJoiner));
  child.Continue();
  return child.Finish();
}

TEST(RostrimLiveAppend, AnAppendIsNeverLost) {
  const std::string readAgain = Progress(5, "Changed.") + Progress(6, "Done.");
  const AppendCase cases[] = {
      {"after the scan's close", "console:6:stop", 0, readAgain, kSortedWithJoiner},
      {"after the sort", "console:8:stop", 0, readAgain, kSortedWithJoiner},
      {"during the rewrite", "access:1:stop", 0, readAgain, kSortedWithJoiner},
      {"after the checks, just before the first rename", "rename:1:stop", 0, readAgain, kSortedWithJoiner},
      // The server makes the member file anew while its name is free: the second
      // rename, which never replaces a name, fails.
      {"between the renames", "rename:2:stop", 1, "* 5 Addresses, Sorting, Writing", kJoiner,
       "\r\nError 58 in RenameFile C:rostrim.tmp to C:\\LISTS\\SALES.LST", kList},
      // The new member file takes the append.
      {"after the renames", "flush:4:stop", 0, Progress(5, "Done."), kSorted + kJoiner, "", kList},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    RunResult run = RunWhileTheServerAppends(drive, c.stop, "LISTS/SALES.LST");
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_EQ(run.out, Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n") + kReading + c.out);
    EXPECT_EQ(run.screen, c.screen);
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), c.member);
    EXPECT_EQ(drive.Read("LISTS/SALES.bak"), c.backup);
    EXPECT_EQ(MissingAddresses(AddressesOf(kList + kJoiner), AddressesOnDrive(drive)), "");
    EXPECT_FALSE(drive.Exists("rostrim.lck"));
    if (c.status == 0) {
      EXPECT_FALSE(drive.Exists("rostrim.ndx") || drive.Exists("rostrim.tmp"));
    }
  }
}

// A server that holds the member file open appends through it after the renames:
// the append lands in the old file under the backup name. The old file takes its
// name back and is read again.
TEST(RostrimLiveAppend, AnAppendThroughAnOpenFileAfterTheRenamesIsPutRight) {
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kList);
  drive.Write("INCL.LST", kInclude);
  int server = open(drive.Host("LISTS/SALES.LST").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(server, 0);
  Child child({FaultProgram("rostrim"), kArgs, "", "rename:2:stop", ""}, drive);
  ASSERT_TRUE(child.WaitStopped());
  ASSERT_EQ(write(server, kJoiner.data(), kJoiner.size()), static_cast<ssize_t>(kJoiner.size()));
  close(server);
  child.Continue();
  RunResult run = child.Finish();
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(run.out, Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n") + kReading +
                         Progress(5, "Changed.") + Progress(6, "Done."));
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSortedWithJoiner);
  EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kList + kJoiner);
  EXPECT_FALSE(drive.Exists("rostrim.ndx") || drive.Exists("rostrim.tmp") || drive.Exists("rostrim.lck"));
}

// The moment just after the first rename: the host operation that follows it.
std::string StepAfterTheFirstRename() {
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kList);
  drive.Write("INCL.LST", kInclude);
  ScratchDirectory scratch;
  RunResult traced = RunToEnd({FaultProgram("rostrim"), kArgs, "", "", scratch.File("trace")}, drive);
  EXPECT_EQ(traced.status, 0) << traced.out << traced.screen;
  std::vector<size_t> renames = RenamesOf(ReadTrace(scratch.File("trace")));
  EXPECT_FALSE(renames.empty());
  return "any:" + std::to_string((renames.empty() ? 0 : renames[0]) + 2) + ":stop";
}

// A list server that finds the member file's name free between the renames makes
// it anew under its own spelling of the name, a new subscriber in it: before the
// checks between the renames or after them, the run ends with an error line that
// says where the lines are, and never leaves that file beside the list as done.
// Another spelling is looked for once, after the renames: the sorted list is in
// place then, the old one the backup.
TEST(RostrimLiveAppend, AMemberFileMadeAnewInAnotherSpellingIsNeverLeftBesideTheList) {
  const std::string sorted = Crlf("+ERRORS-TO:=owner@site.test\ncarl@other.test\nann@site.test\nbob@site.test\n"
                                  "dave@site.test\n");
  struct Case {
    const char* name;
    std::string stop;
  };
  const std::string where =
      "the sorted member file is C:\\LISTS\\SALES.LST, the old one C:\\LISTS\\SALES.bak, and another spelling of "
      "its name holds what the list server wrote meanwhile: put those lines into C:\\LISTS\\SALES.LST by hand.";
  const Case cases[] = {
      {"made right after the first rename", StepAfterTheFirstRename()},
      {"made after the checks, before the second rename", "rename:2:stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    RunResult run = RunWhileTheServerAppends(drive, c.stop, "LISTS/sales.lst");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n") + kReading +
                           "* 5 Addresses, Sorting, Writing\r\n* Error: C:\\LISTS\\SALES.LST was changed by another "
                           "process during the replacement; " + where + "\r\n");
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), sorted);
    EXPECT_EQ(drive.Read("LISTS/sales.lst"), kJoiner);
    EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kList);
    EXPECT_EQ(MissingAddresses(AddressesOf(kList + kJoiner), AddressesOnDrive(drive)), "");
  }
}

// A member file that changes at every attempt is read three times; then the run
// stops, the member file as the server left it and no work file behind.
TEST(RostrimLiveAppend, AFileThatKeepsChangingStopsAfterThreeAttempts) {
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kList);
  // Held before every rename: the server appends whenever the member file is under its name.
  Child child({FaultProgram("rostrim"), {"C:\\LISTS\\SALES.LST"}, "", "rename:1+:stop", ""}, drive);
  std::string expected = kList;
  int appends = 0;
  while (child.WaitStopped()) {
    if (drive.Exists("LISTS/SALES.LST")) {
      std::string line = Crlf("joiner" + std::to_string(++appends) + "@new.test\n");
      ASSERT_TRUE(AppendAsServer(drive.Host("LISTS/SALES.LST"), line));
      expected += line;
    }
    child.Continue();
  }
  RunResult run = child.Finish();
  EXPECT_EQ(appends, 3);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n") + kReading +
                         Progress(4, "Changed.") + Progress(5, "Changed.") + Progress(6, "Changed.") +
                         "* Error: The member file changed while it was being sorted.\r\n");
  EXPECT_EQ(run.screen, "");
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), expected);
  EXPECT_FALSE(drive.Exists("rostrim.ndx") || drive.Exists("rostrim.tmp") || drive.Exists("rostrim.lck"));
}

}  // namespace
}  // namespace rost::testing
