// Every host operation of a realistic rostrim run fails in turn, once each. No
// failure may lose the list: the old member file stays under its name, or, when the
// failure falls between the two renames, under the backup name with the complete
// rewritten file left as rostrim.tmp; a failure after the member file was replaced
// leaves the new member file and the backup. The next clean run always succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "fault_run.h"

namespace rost::testing {
namespace {

const std::string kMember = "LISTS/SALES.LST";
const std::string kBackup = "LISTS/SALES.bak";
const std::string kInclude = "INCL.LST";
const std::string kIndex = "rostrim.ndx";
const std::string kWork = "rostrim.tmp";

const std::string kMemberBytes = Crlf(
    "+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nno address here\n\nann@site.test\nAnn@site.test\n"
    "ann@SITE.test\ncarl@other.test\n");
const std::string kIncludeBytes = Crlf("dave@site.test\nbob@site.test\n");
const std::string kOldBackupBytes = Crlf("the backup of an earlier run\n");

void WriteFixture(const TempDrive& drive) {
  drive.Write(kMember, kMemberBytes);
  drive.Write(kInclude, kIncludeBytes);
  drive.Write(kBackup, kOldBackupBytes);
}

struct SweepCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << sweep.name; }

class RostrimFailureSweep : public ::testing::TestWithParam<SweepCase> {};

// What a failed run may leave, by where it failed.
enum class Stage { BeforeReplacement, BetweenRenames, AfterReplacement };

std::string CheckLeftFiles(const TempDrive& drive, Stage stage, const std::string& rewritten) {
  std::string problems;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems += " " + what + ";";
  };
  expect(drive.Read(kInclude) == kIncludeBytes, "include file changed");
  switch (stage) {
    case Stage::BeforeReplacement:
      expect(drive.Exists(kMember) && drive.Read(kMember) == kMemberBytes, "member file not the old one");
      expect(!drive.Exists(kBackup) || drive.Read(kBackup) == kOldBackupBytes, "old backup changed");
      break;
    case Stage::BetweenRenames:
      expect(!drive.Exists(kMember), "member name taken");
      expect(drive.Read(kBackup) == kMemberBytes, "backup not the old member file");
      expect(drive.Read(kWork) == rewritten, "rostrim.tmp not the complete rewritten file");
      break;
    case Stage::AfterReplacement:
      expect(drive.Read(kMember) == rewritten, "member file not the rewritten one");
      expect(drive.Read(kBackup) == kMemberBytes, "backup not the old member file");
      break;
  }
  for (const auto& [name, bytes] : drive.Snapshot())
    if (name != kMember && name != kBackup && name != kInclude && name != kIndex && name != kWork && name != "LISTS/")
      problems += " stray file " + name + ";";
  return problems;
}

// The next run with the release program succeeds; when the member file is only under
// the backup name it refuses to run (file not found) and touches nothing, and once
// the operator has moved rostrim.tmp back, it runs. Its result is that of a clean
// run over the member file it finds (a replaced member file takes the include file
// in once more).
struct Results {
  std::string rewritten;  // the member file after one clean run
  std::string again;      // after a second clean run
};

std::string CheckNextRun(const TempDrive& drive, Stage stage, const SweepCase& sweep, const Results& results) {
  Launch clean{ReleaseProgram("rostrim"), sweep.args, "", "", ""};
  std::string problems;
  if (stage == Stage::BetweenRenames) {
    auto before = drive.Snapshot();
    RunResult refused = RunToEnd(clean, drive);
    if (refused.status != 1 || refused.out.find("*Error: File not found") == std::string::npos)
      problems += " next run did not refuse the missing member file;";
    std::string changed = SnapshotDifference(before, drive.Snapshot());
    if (!changed.empty()) problems += " next run changed files:" + changed;
    std::filesystem::rename(drive.Host(kWork), drive.Host(kMember));
  }
  RunResult next = RunToEnd(clean, drive);
  if (next.status != 0) problems += " next run failed: " + next.out + next.screen + ";";
  const std::string& expected = stage == Stage::BeforeReplacement ? results.rewritten : results.again;
  if (drive.Read(kMember) != expected) problems += " next run gave another result;";
  if (drive.Exists(kIndex) || drive.Exists(kWork)) problems += " next run left work files;";
  return problems;
}

TEST_P(RostrimFailureSweep, NoFailureLosesTheList) {
  const SweepCase& sweep = GetParam();
  ScratchDirectory scratch;

  // The clean run with the fault build: its trace lists the operations to fail,
  // and its result must be that of the release program.
  TempDrive reference;
  WriteFixture(reference);
  RunResult counted = RunToEnd({FaultProgram("rostrim"), sweep.args, "", "", scratch.File("trace")}, reference);
  ASSERT_EQ(counted.status, 0) << counted.out << counted.screen;
  Results results;
  results.rewritten = reference.Read(kMember);
  const std::string& rewritten = results.rewritten;
  TempDrive releaseDrive;
  WriteFixture(releaseDrive);
  Launch clean{ReleaseProgram("rostrim"), sweep.args, "", "", ""};
  ASSERT_EQ(RunToEnd(clean, releaseDrive).status, 0);
  ASSERT_EQ(releaseDrive.Read(kMember), rewritten);
  ASSERT_EQ(RunToEnd(clean, releaseDrive).status, 0);
  results.again = releaseDrive.Read(kMember);

  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  std::vector<size_t> renames;
  for (size_t k = 0; k < trace.size(); ++k)
    if (trace[k] == "rename") renames.push_back(k);
  ASSERT_EQ(renames.size(), 2u);

  std::vector<Fault> faults = FaultsFor(trace);
  std::vector<std::string> problems(faults.size());
  RunInParallel(static_cast<int>(faults.size()), [&](int n) {
    const Fault& fault = faults[static_cast<size_t>(n)];
    TempDrive drive;
    WriteFixture(drive);
    RunResult run = RunToEnd({FaultProgram("rostrim"), sweep.args, "", fault.spec, ""}, drive);
    std::string& found = problems[static_cast<size_t>(n)];
    if (run.status != 1) found += " exit status " + std::to_string(run.status) + ";";
    std::string report = "Error " + std::to_string(fault.error) + " in ";
    if (run.screen.find(report) == std::string::npos) found += " screen lacks \"" + report + "\": " + run.screen + ";";
    if (run.out.find("Error") != std::string::npos) found += " report on standard output;";
    if (run.out.find(Crlf(", Done.\n")) != std::string::npos) found += " reported as done;";
    Stage stage = fault.operation <= renames[0]   ? Stage::BeforeReplacement
                  : fault.operation == renames[1] ? Stage::BetweenRenames
                                                  : Stage::AfterReplacement;
    found += CheckLeftFiles(drive, stage, rewritten);
    if (found.empty()) found += CheckNextRun(drive, stage, sweep, results);
  });
  for (size_t k = 0; k < faults.size(); ++k)
    EXPECT_EQ(problems[k], "") << "fault " << faults[k].spec << " (operation " << faults[k].operation + 1 << " of "
                               << trace.size() << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RostrimFailureSweep,
    ::testing::Values(SweepCase{"WithInclude", {"C:\\LISTS\\SALES.LST", "C:\\INCL.LST"}},
                      SweepCase{"WithIncludeNoRepeats", {"/ND", "C:\\LISTS\\SALES.LST", "C:\\INCL.LST"}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rost::testing
