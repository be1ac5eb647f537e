// rostrim killed (SIGKILL) at moments spread over a whole run on a member file of
// 200,000 addresses: during the scan and the sorted runs it writes, the merge
// passes (the fault build sorts in a small memory: some sixty runs, merged three
// at a time), the merge into the rewritten file, and at every step of the
// replacement. After each kill the list is there as after a failure, and the
// next run succeeds.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

constexpr int kAddresses = 200000;
constexpr int kEvenlySpacedKills = 40;
constexpr int kKilledStatus = 128 + SIGKILL;

const std::vector<std::string> kArgs = {"/ND", "C:\\LISTS\\SALES.LST", "C:\\INCL.LST"};
// The same files, named as runs over the whole host name them (see OtherFileSystem).
const std::vector<std::string> kArgsOnWholeHostND = {"/ND", "LISTS\\SALES.LST", "INCL.LST"};

// Kills just before chosen host operations: evenly spaced over the run, and before
// every operation that is not a read or a write (each open, flush, delete, rename).
std::vector<size_t> KillPoints(const std::vector<std::string>& trace) {
  std::vector<size_t> points;
  for (int k = 0; k < kEvenlySpacedKills; ++k) points.push_back(trace.size() * static_cast<size_t>(k) / kEvenlySpacedKills);
  for (size_t k = 0; k < trace.size(); ++k)
    if (trace[k] != "read" && trace[k] != "write" && trace[k] != "console") points.push_back(k);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// Kills a run just before each chosen operation of the clean run's trace; after
// each kill the files must fit the stage the run had reached, and the next run succeed.
void KillBeforeEach(const std::vector<size_t>& points, const std::vector<std::string>& trace,
                    const Replacement& replacement, const ListFiles& list, const CleanResults& results,
                    bool memberOnOtherFileSystem, const std::vector<std::string>& args) {
  std::vector<std::string> problems(points.size());
  RunInParallel(static_cast<int>(points.size()), [&](int n) {
    size_t point = points[static_cast<size_t>(n)];
    ListDrive listDrive(list, memberOnOtherFileSystem);
    const TempDrive& drive = listDrive.Drive();
    std::string fault = "any:" + std::to_string(point + 1) + ":kill";
    RunResult run = RunToEnd({FaultProgram("rostrim"), args, "", fault, ""}, drive);
    std::string& found = problems[static_cast<size_t>(n)];
    if (run.status != kKilledStatus) found += " exit status " + std::to_string(run.status) + ";";
    Stage stage = StageBefore(point, replacement);
    found += CheckLeftFiles(drive, stage, list, results, true);
    if (found.empty()) found += CheckNextRun(drive, stage, args, results);
  });
  for (size_t k = 0; k < points.size(); ++k)
    EXPECT_EQ(problems[k], "") << "killed before operation " << points[k] + 1 << " (" << trace[points[k]] << ") of "
                               << trace.size();
}

TEST(RostrimKillSweep, NoKillLosesTheList) {
  const ListFiles list = ListOf(kAddresses);
  CleanResults results = CleanRuns(list, kArgs);
  ASSERT_NE(results.rewritten, "");
  ScratchDirectory scratch;
  TempDrive reference;
  list.WriteTo(reference);
  auto started = std::chrono::steady_clock::now();
  RunResult counted = RunToEnd({FaultProgram("rostrim"), kArgs, "", "", scratch.File("trace")}, reference);
  auto duration = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(counted.status, 0) << counted.out << counted.screen;
  ASSERT_EQ(reference.Read(kMember), results.rewritten);
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  Replacement replacement;
  ASSERT_TRUE(FindReplacement(trace, replacement));

  KillBeforeEach(KillPoints(trace), trace, replacement, list, results, false, kArgs);

  // Kills at moments of the clock, which may fall inside a host operation: the
  // files show how far the run got, and must fit that stage.
  constexpr int kTimedKills = 8;
  std::vector<std::string> timedProblems(kTimedKills);
  RunInParallel(kTimedKills, [&](int n) {
    TempDrive drive;
    list.WriteTo(drive);
    auto delay = duration * (n + 1) / (kTimedKills + 1);
    Child child({ReleaseProgram("rostrim"), kArgs, "", "", ""}, drive);
    std::this_thread::sleep_for(delay);
    child.Kill();
    RunResult run = child.Finish();
    std::string& found = timedProblems[static_cast<size_t>(n)];
    if (run.status != kKilledStatus && run.status != 0) found += " exit status " + std::to_string(run.status) + ";";
    Stage stage = StageFound(drive, list);
    found += CheckLeftFiles(drive, stage, list, results, true);
    if (found.empty()) found += CheckNextRun(drive, stage, kArgs, results);
  });
  for (int k = 0; k < kTimedKills; ++k) EXPECT_EQ(timedProblems[static_cast<size_t>(k)], "") << "timed kill " << k + 1;
}

// The list server appends a member while the run is held stopped before each of
// the same operations, as it would by name (creating the member file when its name
// is free); the run then goes on. It ends with exit status 0 and every address in
// the member file, or, when the append made the member file anew between the
// renames, with exit status 1 and every address on the drive.
TEST(RostrimKillSweep, NoAppendAtAnyMomentIsLost) {
  const ListFiles list = ListOf(kAddresses);
  const std::string joiner = Crlf("joe@new.test\n");
  std::set<std::string> everyAddress = AddressesOf(list.member + list.include + joiner);
  ScratchDirectory scratch;
  TempDrive reference;
  list.WriteTo(reference);
  RunResult counted = RunToEnd({FaultProgram("rostrim"), kArgs, "", "", scratch.File("trace")}, reference);
  ASSERT_EQ(counted.status, 0) << counted.out << counted.screen;
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  Replacement replacement;
  ASSERT_TRUE(FindReplacement(trace, replacement));

  std::vector<size_t> points = KillPoints(trace);
  std::vector<std::string> problems(points.size());
  RunInParallel(static_cast<int>(points.size()), [&](int n) {
    size_t point = points[static_cast<size_t>(n)];
    TempDrive drive;
    list.WriteTo(drive);
    Child child({FaultProgram("rostrim"), kArgs, "", "any:" + std::to_string(point + 1) + ":stop", ""}, drive);
    std::string& found = problems[static_cast<size_t>(n)];
    if (!child.WaitStopped()) found += " never stopped;";
    if (!AppendAsServer(drive.Host(kMember), joiner)) found += " the append failed;";
    child.Continue();
    RunResult run = child.Finish();
    bool between = StageBefore(point, replacement) == Stage::BetweenRenames;
    if (run.status != (between ? 1 : 0)) found += " exit status " + std::to_string(run.status) + ": " + run.screen + ";";
    if (run.status == 0) {
      found += MissingAddresses(everyAddress, AddressesOf(drive.Read(kMember)));
      if (drive.Exists(kIndex) || drive.Exists(kWork) || drive.Exists(kLock)) found += " work files left;";
    }
    found += MissingAddresses(everyAddress, AddressesOnDrive(drive));
  });
  for (size_t k = 0; k < points.size(); ++k)
    EXPECT_EQ(problems[k], "") << "appended before operation " << points[k] + 1 << " (" << trace[points[k]] << ") of "
                               << trace.size();
}

// With the member file on another host file system than the work files, the
// second rename copies rostrim.tmp into the member file's directory. A kill during
// that copy must not leave a part of the list under the member file's name.
TEST(RostrimKillSweep, NoKillDuringACopyingRenameLosesTheList) {
  constexpr int kCopiedAddresses = 20000;  // a copy of several blocks
  const ListFiles list = ListOf(kCopiedAddresses);
  ListDrive referenceDrive(list, true);
  if (!referenceDrive.Ready()) GTEST_SKIP() << "no other host file system to put the member file on";
  CleanResults results = CleanRuns(list, kArgsOnWholeHostND, true);
  ASSERT_NE(results.rewritten, "");
  ScratchDirectory scratch;
  RunResult counted = RunToEnd({FaultProgram("rostrim"), kArgsOnWholeHostND, "", "", scratch.File("trace")},
                               referenceDrive.Drive());
  ASSERT_EQ(counted.status, 0) << counted.out << counted.screen;
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  Replacement replacement;
  ASSERT_TRUE(FindReplacement(trace, replacement));
  ASSERT_GT(replacement.secondRenameEnd, replacement.firstRename + 4) << "the second rename did not copy";

  // Before every operation from the first rename to the end.
  std::vector<size_t> points;
  for (size_t k = replacement.firstRename; k < trace.size(); ++k) points.push_back(k);
  KillBeforeEach(points, trace, replacement, list, results, true, kArgsOnWholeHostND);
}

}  // namespace
}  // namespace rost::testing
