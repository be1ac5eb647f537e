// The replacement against a list server that keeps writing through it, and the
// record that a run cut off in the middle of it leaves for the next run: no moment
// of the replacement, and no later unattended run, loses a line the server wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

const std::vector<std::string> kArgs = {"C:\\LISTS\\SALES.LST"};
const std::string kHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n") +
                          "* Reading input file: C:\\LISTS\\SALES.LST\r\n";
const std::string kList = Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nann@site.test\ncarl@other.test\n");
const std::string kSorted = Crlf("+ERRORS-TO:=owner@site.test\ncarl@other.test\nann@site.test\nbob@site.test\n");
const std::string kHeld = Crlf("held@open.test\n");
const std::string kByName = Crlf("name@new.test\n");

std::string CutOff() {
  return "* Error: An earlier run's replacement of C:\\LISTS\\SALES.LST was cut off and its files have changed "
         "since: the old member file is C:\\LISTS\\SALES.bak, the sorted one C:rostrim.tmp; put every line of them "
         "back into C:\\LISTS\\SALES.LST by hand, then delete C:rostrim.rpl.\r\n";
}

RunResult NextRun(const TempDrive& drive) { return RunToEnd({ReleaseProgram("rostrim"), kArgs, "", "", ""}, drive); }

// Two nightly runs after a cut-off replacement whose files changed since: each
// refuses and touches nothing.
void ExpectNightsRefused(const TempDrive& drive) {
  for (int night = 0; night < 2; ++night) {
    auto before = EntriesOf(drive);
    RunResult next = NextRun(drive);
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.out, Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n") + CutOff());
    EXPECT_EQ(SnapshotDifference(before, EntriesOf(drive)), "");
  }
}

// The server holds the member file open and appends through it while rostrim is
// between its renames (the line goes to the old member file, under the backup name
// by then), and appends by name just as rostrim moves the sorted file back from the
// member file's name (the line goes to the sorted file). Both files keep their
// lines, under the member file's name and the backup name, and the run says so.
TEST(RostrimReplacement, AppendsToBothFilesDuringTheReplacementAreKept) {
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kList);
  int held = open(drive.Host("LISTS/SALES.LST").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0);
  Child child({FaultProgram("rostrim"), kArgs, "", "rename:2:stop,rename:3:stop", ""}, drive);
  ASSERT_TRUE(child.WaitStopped());
  ASSERT_EQ(write(held, kHeld.data(), kHeld.size()), static_cast<ssize_t>(kHeld.size()));
  close(held);
  child.Continue();
  ASSERT_TRUE(child.WaitStopped());
  ASSERT_TRUE(AppendAsServer(drive.Host("LISTS/SALES.LST"), kByName));
  child.Continue();
  RunResult run = child.Finish();
  EXPECT_EQ(run.status, 1) << run.screen;
  EXPECT_EQ(run.out, kHead + "* 4 Addresses, Sorting, Writing\r\n* Error: The list server wrote to both files during "
                             "the replacement: C:\\LISTS\\SALES.LST is the sorted member file with the lines written to "
                             "it by name, C:\\LISTS\\SALES.bak the old one with the lines written to it through an open "
                             "file; put those into C:\\LISTS\\SALES.LST by hand, then delete C:rostrim.rpl.\r\n");
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted + kByName);
  EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kList + kHeld);
  EXPECT_TRUE(drive.Exists(kRecord));
  EXPECT_FALSE(drive.Exists(kWork) || drive.Exists(kIndex) || drive.Exists(kLock));

  // Nightly runs that follow touch nothing until the lines are put together.
  ExpectNightsRefused(drive);
  // The operator puts the line in and deletes the record: the list is sorted again.
  ASSERT_TRUE(AppendAsServer(drive.Host("LISTS/SALES.LST"), kHeld));
  ASSERT_EQ(unlink(drive.Host(kRecord).c_str()), 0);
  RunResult repaired = NextRun(drive);
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.screen;
  EXPECT_EQ(MissingAddresses(AddressesOf(kList + kHeld + kByName), AddressesOf(drive.Read("LISTS/SALES.LST"))), "");
}

// A run cut off between its renames (the old list under the backup name, the sorted
// one as rostrim.tmp): stopped by an error or killed, with or without the server
// making the member file anew meanwhile (as ">>" does). The next unattended run
// finishes a replacement that nothing changed since, and refuses, touching nothing,
// when the server wrote a new member file: the old list is never deleted.
TEST(RostrimReplacement, ACutOffReplacementIsFinishedOrLeftAlone) {
  struct Case {
    const char* name;
    bool serverMakesTheFileAnew;
    bool kill;
  };
  const Case cases[] = {
      {"killed, nothing written since", false, true},
      {"the server makes the member file anew, the rename fails", true, false},
      {"the server makes the member file anew, the run is killed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.Write("LISTS/SALES.LST", kList);
    Child child({FaultProgram("rostrim"), kArgs, "", "rename:2:stop", ""}, drive);
    ASSERT_TRUE(child.WaitStopped());
    if (c.serverMakesTheFileAnew) {
      ASSERT_TRUE(AppendAsServer(drive.Host("LISTS/SALES.LST"), kByName));
    }
    if (c.kill) child.Kill();
    child.Continue();
    RunResult run = child.Finish();
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kList);
    EXPECT_EQ(drive.Read(kWork), kSorted);
    EXPECT_TRUE(drive.Exists(kRecord));
    (void)unlink(drive.Host(kLock).c_str());

    if (!c.serverMakesTheFileAnew) {
      RunResult next = NextRun(drive);
      EXPECT_EQ(next.status, 0) << next.out << next.screen;
      EXPECT_EQ(next.out, Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n* Finished the replacement "
                               "of C:\\LISTS\\SALES.LST that an earlier run began.\n* Reading input file: "
                               "C:\\LISTS\\SALES.LST\n* 4 Addresses, Sorting, Writing, Done.\n"));
      EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
      EXPECT_FALSE(drive.Exists(kRecord) || drive.Exists(kWork) || drive.Exists(kIndex));
      continue;
    }
    ExpectNightsRefused(drive);
    EXPECT_EQ(MissingAddresses(AddressesOf(kList + kByName), AddressesOnDrive(drive)), "");
  }
}

// A record that is not whole (a run killed while it wrote one had renamed nothing
// yet), or that another user put under the name, is no record: it goes as a stale
// work file, and the run goes on.
TEST(RostrimReplacement, ABrokenOrPlantedRecordIsAStaleWorkFile) {
  const std::vector<std::function<bool(const TempDrive&)>> plants = {
      [](const TempDrive& d) { return (d.Write(kRecord, "ROSTRIM REPLACEMENT\r\n53"), true); },
      [](const TempDrive& d) {
        return AsAttacker([&] {
          std::string record = "ROSTRIM REPLACEMENT\r\n4C49535453\r\n4C49535453\r\n1 2 3 4 5\r\n1 2 3 4 5\r\n";
          int fd = open(d.Host(kRecord).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          return fd >= 0 && write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()) &&
                 close(fd) == 0;
        });
      },
  };
  for (size_t k = 0; k < plants.size(); ++k) {
    SCOPED_TRACE(k == 0 ? "not whole" : "another user's");
    // Without root the planted record would be the tests' user's own, a true record.
    if (k == 1 && getuid() != 0) GTEST_SKIP() << "needs root to plant the record as the user nobody";
    TempDrive drive;
    drive.Write("LISTS/SALES.LST", kList);
    if (k == 1) chmod(drive.Root().c_str(), 0777);
    ASSERT_TRUE(plants[k](drive));
    RunResult run = NextRun(drive);
    EXPECT_EQ(run.status, 0) << run.out << run.screen;
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
    EXPECT_FALSE(drive.Exists(kRecord));
  }
}

// A run that ends with the fatal error report removes the work files that hold no
// copy still needed: before the first rename every one, after it the sort index
// only, since rostrim.tmp may then be the only copy of the sorted list.
TEST(RostrimReplacement, AFatalEndRemovesTheWorkFilesNoLongerNeeded) {
  struct Case {
    const char* name;
    std::string fault;
    bool sortedKept;
  };
  const Case cases[] = {
      {"the output work file cannot be put on disk", "flush:1:72", false},
      {"the record cannot be put on disk", "flush:2:72", false},
      {"the first rename fails", "rename:1:70", false},
      {"the second rename fails", "rename:2:70", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.Write("LISTS/SALES.LST", kList);
    RunResult run = RunToEnd({FaultProgram("rostrim"), kArgs, "", c.fault, ""}, drive);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.screen.find("Error "), std::string::npos) << run.screen;
    EXPECT_FALSE(drive.Exists(kIndex));
    EXPECT_EQ(drive.Exists(kWork), c.sortedKept);
    EXPECT_EQ(drive.Exists(kRecord), c.sortedKept);
    if (!c.sortedKept) {
      EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kList);
    }
  }
}

}  // namespace
}  // namespace rost::testing
