// Every host operation of a realistic rostrim run fails in turn, once each. No
// failure may lose the list: the old member file stays under its name, or, when the
// failure falls between the two renames, under the backup name with the complete
// rewritten file left as rostrim.tmp; a failure after the member file was replaced
// leaves the new member file and the backup. The next clean run always succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

const ListFiles kList = {
    Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nno address here\n\nann@site.test\nAnn@site.test\n"
         "ann@SITE.test\ncarl@other.test\n"),
    Crlf("dave@site.test\nbob@site.test\n"),
    Crlf("the backup of an earlier run\n")};

// A closed list whose header block runs to the line CLOSED, with a key longer
// than 126 bytes.
const ListFiles kClosedList = {
    Crlf("Welcome to the list\n+ERRORS-TO:=owner@site.test\nCLOSED\nbob@Site.TEST\n" + std::string(150, 'l') +
         "@site.test\nann@site.test\n"),
    "", ""};

ListFiles WithStaleWorkFiles(ListFiles list) {
  list.staleWorkFiles = true;
  return list;
}
const ListFiles kListAfterAnInterruptedRun = WithStaleWorkFiles(kList);

// A list among hundreds in its directory: a name not spelled as stored there is
// looked up spelling by spelling, not found in a read of the directory.
ListFiles AmongOtherLists(ListFiles list) {
  list.otherLists = 400;
  return list;
}
const ListFiles kListAmongOthers = AmongOtherLists(kList);

// More than a block of the file layer in every file: the rewritten member file is
// written in several parts. In the small sort memory of the fault build the keys
// form five sorted runs, more than one merge reads at once: a merge pass runs
// before the merge into the rewritten file.
const ListFiles kBigList = ListOf(15000);

struct SweepCase {
  const char* name;
  std::vector<std::string> args;
  const ListFiles* list = &kList;
  bool otherFileSystem = false;  // the member file's directory, not the work files'
};

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << sweep.name; }

class RostrimFailureSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(RostrimFailureSweep, NoFailureLosesTheList) {
  const SweepCase& sweep = GetParam();
  const ListFiles& list = *sweep.list;
  ScratchDirectory scratch;

  // The clean run with the fault build: its trace lists the operations to fail,
  // and its result must be that of the release program.
  ListDrive referenceDrive(list, sweep.otherFileSystem);
  if (!referenceDrive.Ready()) GTEST_SKIP() << "no other host file system to put the member file on";
  const TempDrive& reference = referenceDrive.Drive();
  CleanResults results = CleanRuns(list, sweep.args, sweep.otherFileSystem);
  ASSERT_NE(results.rewritten, "");
  RunResult counted = RunToEnd({FaultProgram("rostrim"), sweep.args, "", "", scratch.File("trace")}, reference);
  ASSERT_EQ(counted.status, 0) << counted.out << counted.screen;
  ASSERT_EQ(reference.Read(kMember), results.rewritten);
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  Replacement replacement;
  ASSERT_TRUE(FindReplacement(trace, replacement));

  std::vector<Fault> faults = FaultsFor(trace);
  std::vector<std::string> problems(faults.size());
  RunInParallel(static_cast<int>(faults.size()), [&](int n) {
    const Fault& fault = faults[static_cast<size_t>(n)];
    ListDrive listDrive(list, sweep.otherFileSystem);
    const TempDrive& drive = listDrive.Drive();
    RunResult run = RunToEnd({FaultProgram("rostrim"), sweep.args, "", fault.setting, ""}, drive);
    std::string& found = problems[static_cast<size_t>(n)];
    if (run.status != 1) found += " exit status " + std::to_string(run.status) + ";";
    std::string report = "Error " + std::to_string(fault.error) + " in ";
    if (run.screen.find(report) == std::string::npos) found += " screen lacks \"" + report + "\": " + run.screen + ";";
    if (run.out.find("Error") != std::string::npos) found += " report on standard output;";
    if (run.out.find(Crlf(", Done.\n")) != std::string::npos) found += " reported as done;";
    // A failed operation has not taken effect: a failed second rename (or a failed
    // operation of the copy it makes) leaves the run between the renames.
    Stage stage = StageBefore(fault.operation, replacement);
    found += CheckLeftFiles(drive, stage, list, results);
    if (found.empty()) found += CheckNextRun(drive, stage, sweep.args, results);
  });
  for (size_t k = 0; k < faults.size(); ++k)
    EXPECT_EQ(problems[k], "") << "fault " << faults[k].setting << " (operation " << faults[k].operation + 1 << " of "
                               << trace.size() << ")";
}

// The same failures, in a run whose member file the list server appends to once
// the scan has opened it: the run reads the member file again, and the failure
// falls on an operation of that second reading or of the restart itself. No
// failure loses an address: every one is on the drive, and once the operator has
// moved the backup back (when the member file's name is free), the next clean run
// has every one in the member file.
TEST_P(RostrimFailureSweep, NoFailureLosesALiveAppend) {
  const SweepCase& sweep = GetParam();
  const ListFiles& list = *sweep.list;
  const std::string joiner = Crlf("joe@new.test\n");
  const std::set<std::string> everyAddress = AddressesOf(list.member + list.include + joiner);
  ScratchDirectory scratch;
  ListDrive referenceDrive(list, sweep.otherFileSystem);
  if (!referenceDrive.Ready()) GTEST_SKIP() << "no other host file system to put the member file on";
  RunResult counted =
      RunToEnd({FaultProgram("rostrim"), sweep.args, "", "", scratch.File("trace")}, referenceDrive.Drive());
  ASSERT_EQ(counted.status, 0) << counted.out << counted.screen;
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  size_t opened = std::find(trace.begin(), trace.end(), "open") - trace.begin();
  size_t append = std::find(trace.begin() + static_cast<long>(opened), trace.end(), "console") - trace.begin();
  ASSERT_LT(append, trace.size());
  std::string stop = "any:" + std::to_string(append + 1) + ":stop,";

  std::vector<Fault> faults;
  for (const Fault& fault : FaultsFor(trace))
    if (fault.operation > append) faults.push_back(fault);
  std::vector<std::string> problems(faults.size());
  RunInParallel(static_cast<int>(faults.size()), [&](int n) {
    const Fault& fault = faults[static_cast<size_t>(n)];
    ListDrive listDrive(list, sweep.otherFileSystem);
    const TempDrive& drive = listDrive.Drive();
    std::string& found = problems[static_cast<size_t>(n)];
    Child child({FaultProgram("rostrim"), sweep.args, "", stop + fault.setting, ""}, drive);
    if (!child.WaitStopped()) found += " never stopped;";
    if (!AppendAsServer(drive.Host(kMember), joiner)) found += " the append failed;";
    child.Continue();
    RunResult run = child.Finish();
    if (run.status != 1) found += " exit status " + std::to_string(run.status) + ";";
    std::string report = "Error " + std::to_string(fault.error) + " in ";
    if (run.screen.find(report) == std::string::npos) found += " screen lacks \"" + report + "\": " + run.screen + ";";
    if (run.out.find(Crlf(", Done.\n")) != std::string::npos) found += " reported as done;";
    found += MissingAddresses(everyAddress, AddressesOnDrive(drive));
    if (!found.empty()) return;
    if (!drive.Exists(kMember)) std::filesystem::copy_file(drive.Host(kBackup), drive.Host(kMember));
    RunResult next = RunToEnd({ReleaseProgram("rostrim"), sweep.args, "", "", ""}, drive);
    if (next.status != 0) found += " next run failed: " + next.out + next.screen + ";";
    found += MissingAddresses(everyAddress, AddressesOf(drive.Read(kMember)));
    if (drive.Exists(kIndex) || drive.Exists(kWork) || drive.Exists(kLock)) found += " next run left work files;";
  });
  for (size_t k = 0; k < faults.size(); ++k)
    EXPECT_EQ(problems[k], "") << "fault " << faults[k].setting << " (operation " << faults[k].operation + 1 << " of "
                               << trace.size() << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RostrimFailureSweep,
    ::testing::Values(SweepCase{"WithInclude", {"C:\\LISTS\\SALES.LST", "C:\\INCL.LST"}},
                      SweepCase{"WithIncludeNoRepeats", {"/ND", "C:\\LISTS\\SALES.LST", "C:\\INCL.LST"}},
                      SweepCase{"MemberFileOnAnotherFileSystem", kArgsOnWholeHost, &kList, true},
                      SweepCase{"StaleWorkFiles", {"C:\\LISTS\\SALES.LST", "C:\\INCL.LST"}, &kListAfterAnInterruptedRun},
                      SweepCase{"AmongOtherLists", {"C:\\LISTS\\SALES.LST", "C:\\INCL.LST"}, &kListAmongOthers},
                      SweepCase{"ClosedListWithALongKey", {"/ND", "C:\\LISTS\\SALES.LST"}, &kClosedList},
                      SweepCase{"SeveralBlocks", {"C:\\LISTS\\SALES.LST", "C:\\INCL.LST"}, &kBigList}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rost::testing
