// Every host operation of a rostgen run fails in turn, and then is killed in turn.
// What stands under the name ROSTJOBS.BAT is always the old batch file whole or the
// complete new one, or, when a list control file could not be opened or read, the
// new one without that list; a failed run leaves no part of the new one anywhere,
// and a killed one at most its hidden work file, which the next run leaves alone.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "fault_run.h"

namespace rost::testing {
namespace {

const std::string kBatch = "TOOLS/ROSTJOBS.BAT";
const std::string kTrailer = Crlf("echo List sorting is complete.\n:end\n");
// Names a list that the fixture does not have, so the old bytes differ from the new ones although
// both end in the same trailer.
const std::string kOldBatch =
    Crlf("@echo off\nROSTRIM %1 C:\\ORVA\\LISTS\\GONE.LST >> rostrim.log\nif errorlevel 1 goto end\n") + kTrailer;

// The lists of the server: the paths of the list control file and of the member
// file as the error list shows them, and the two batch lines.
struct SweptList {
  std::string control, member;
  std::string lines;
};
const SweptList kLists[] = {
    {"C:\\ORVA\\LISTS\\NEWS.CTL", "C:\\ORVA\\LISTS\\NEWS.LST",
     Crlf("ROSTRIM %1 C:\\ORVA\\LISTS\\NEWS.LST >> rostrim.log\nif errorlevel 1 goto end\n")},
    {"C:\\orva\\lists\\club.ctl", "C:\\orva\\lists\\club.lst",
     Crlf("ROSTRIM %1 C:\\ORVA\\LISTS\\CLUB.LST >> rostrim.log\nif errorlevel 1 goto end\n")},
};

// True when the output holds the error line "* Error: WHAT: error N, ... (PATH)".
bool SaysLeftOut(const std::string& out, const std::string& what, int error, const std::string& path) {
  size_t at = out.find("(" + path + ")\r\n");
  if (at == std::string::npos) return false;
  const std::string start = "* Error: " + what + ": error " + std::to_string(error) + ", ";
  return out.compare(out.rfind("\r\n", at) + 2, start.size(), start) == 0;
}

// When the run is root's, the list NEWS is a list owner's: its control file and
// its member file are nobody's, so that the owner's rights are judged.
void WriteFixture(const TempDrive& drive) {
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT", Crlf("LIST NEWS C:\\ORVA\\LISTS\\NEWS.CTL\n"
                                    "; a comment line\n"
                                    "LIST CLUB /orva/lists/club.ctl ; club list\n"));
  drive.Write("ORVA/LISTS/NEWS.CTL", Crlf("NAME=News\nADDRESSES=C:\\ORVA\\LISTS\\NEWS.LST\n"));
  drive.Write("ORVA/LISTS/NEWS.LST", Crlf("a@news.test\n"));
  drive.Write("ORVA/LISTS/club.ctl", Crlf("Addresses=/orva/lists/club.lst\n"));
  drive.Write(kBatch, kOldBatch);
  // The sweeps write their fixtures on several threads at once: nobody's entry is
  // read once, never through getpwnam's storage that every call shares.
  static const std::optional<std::pair<uid_t, gid_t>> nobody = [] {
    passwd entry;
    passwd* found = nullptr;
    char buffer[16384];
    std::optional<std::pair<uid_t, gid_t>> ids;
    if (getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
      ids.emplace(found->pw_uid, found->pw_gid);
    return ids;
  }();
  if (getuid() != 0 || !nobody) return;
  chmod(drive.Root().c_str(), 0755);
  for (const char* file : {"ORVA/LISTS/NEWS.CTL", "ORVA/LISTS/NEWS.LST"})
    EXPECT_EQ(chown(drive.Host(file).c_str(), nobody->first, nobody->second), 0);
}

// The batch file of a run that left out the lists whose control file it says it
// could not read, or whose member file it could not look up, for the error it was
// given: the complete one without their lines. Empty when it left out none.
std::string BatchLeavingOut(const std::string& complete, const std::string& out, int error) {
  std::string batch = complete;
  for (const SweptList& list : kLists)
    if (SaysLeftOut(out, "List control file cannot be read", error, list.control) ||
        SaysLeftOut(out, "Member file cannot be looked up", error, list.member))
      batch.erase(batch.find(list.lines), list.lines.size());
  return batch == complete ? "" : batch;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(RostgenFailureSweep, NoFailureLeavesABatchFileThatLooksComplete) {
  ScratchDirectory scratch;
  const std::vector<std::string> args = {"C:\\ORVA\\ORVA.CTL"};
  TempDrive reference;
  WriteFixture(reference);
  RunResult counted = RunToEnd({FaultProgram("rostgen"), args, "TOOLS", "", scratch.File("trace")}, reference);
  ASSERT_EQ(counted.status, 0) << counted.out << counted.screen;
  const std::string complete = reference.Read(kBatch);
  ASSERT_TRUE(EndsWith(complete, Crlf("if errorlevel 1 goto end\n") + kTrailer)) << complete;
  TempDrive releaseDrive;
  WriteFixture(releaseDrive);
  Launch clean{ReleaseProgram("rostgen"), args, "TOOLS", "", ""};
  ASSERT_EQ(RunToEnd(clean, releaseDrive).status, 0);
  ASSERT_EQ(releaseDrive.Read(kBatch), complete);

  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  std::vector<Fault> faults = FaultsFor(trace);
  std::vector<std::string> problems(faults.size());
  RunInParallel(static_cast<int>(faults.size()), [&](int n) {
    const Fault& fault = faults[static_cast<size_t>(n)];
    TempDrive drive;
    WriteFixture(drive);
    auto before = drive.Snapshot();
    RunResult run = RunToEnd({FaultProgram("rostgen"), args, "TOOLS", fault.setting, ""}, drive);
    std::string& found = problems[static_cast<size_t>(n)];
    if (run.status != 1) found += " exit status " + std::to_string(run.status) + ";";
    std::string batch = drive.Read(kBatch);
    std::string leavingOut = BatchLeavingOut(complete, run.out, fault.error);
    if (!leavingOut.empty()) {
      // The lists left out, and only they, are missing from a batch file that is complete otherwise.
      if (run.screen.find("Error ") != std::string::npos) found += " fatal report for a list left out;";
      if (batch != leavingOut) found += " batch file is not the new one without the lists left out;";
      if (run.out.find("* Batch file creation is complete") == std::string::npos) found += " no completion line;";
    } else {
      std::string report = "Error " + std::to_string(fault.error) + " in ";
      if (run.screen.find(report) == std::string::npos)
        found += " screen lacks \"" + report + "\": " + run.screen + ";";
      if (run.out.find("Error ") != std::string::npos) found += " report on standard output;";
      if (batch != kOldBatch && batch != complete) found += " batch file is neither the old one nor the new one;";
      if (batch != complete && run.out.find("* Batch file creation is complete") != std::string::npos)
        found += " completion reported for an incomplete batch file;";
    }
    auto after = drive.Snapshot();
    before.erase(kBatch);
    after.erase(kBatch);
    found += SnapshotDifference(before, after);

    if (found.empty()) {
      RunResult next = RunToEnd(clean, drive);
      if (next.status != 0 || drive.Read(kBatch) != complete)
        found += " next run did not write the batch file: status " + std::to_string(next.status) + ", " + next.out +
                 next.screen + ";";
    }
  });
  for (size_t k = 0; k < faults.size(); ++k)
    EXPECT_EQ(problems[k], "") << "fault " << faults[k].setting << " (operation " << faults[k].operation + 1 << " of "
                               << trace.size() << ")";
}

bool IsHiddenWorkFile(const std::string& name) { return name.rfind("TOOLS/.ROSTJOBS.BAT.", 0) == 0; }

TEST(RostgenKillSweep, NoKillLeavesAPartOfTheBatchFile) {
  ScratchDirectory scratch;
  const std::vector<std::string> args = {"C:\\ORVA\\ORVA.CTL"};
  TempDrive reference;
  WriteFixture(reference);
  ASSERT_EQ(RunToEnd({FaultProgram("rostgen"), args, "TOOLS", "", scratch.File("trace")}, reference).status, 0);
  const std::string complete = reference.Read(kBatch);
  // The trace length is the number of operations, and each gets a run of its own that is killed
  // there.
  const size_t operations = ReadTrace(scratch.File("trace")).size();
  std::vector<std::string> problems(operations);
  RunInParallel(static_cast<int>(operations), [&](int n) {
    TempDrive drive;
    WriteFixture(drive);
    auto before = drive.Snapshot();
    // Operations are counted from 1 in the setting but from 0 in the loop: n = 0 gives
    // "any:1:kill".
    std::string setting = "any:" + std::to_string(n + 1) + ":kill";
    RunResult run = RunToEnd({FaultProgram("rostgen"), args, "TOOLS", setting, ""}, drive);
    std::string& found = problems[static_cast<size_t>(n)];
    // 137 is the usual status for a process ended by signal 9, SIGKILL. Another status means that
    // the run got past the operation or failed in a different way.
    if (run.status != 128 + 9) found += " not killed: status " + std::to_string(run.status) + ";";
    std::string batch = drive.Read(kBatch);
    if (batch != kOldBatch && batch != complete) found += " batch file is neither the old one nor the new one;";
    auto after = drive.Snapshot();
    // Keeps one hidden name only. If a run left several, the others stay in the snapshot and are
    // reported as differences below.
    std::string hidden;
    for (const auto& [name, bytes] : after)
      if (IsHiddenWorkFile(name)) hidden = name;
    before.erase(kBatch);
    after.erase(kBatch);
    after.erase(hidden);
    found += SnapshotDifference(before, after);
    // Unlike in the failure sweep, this run is made even when problems were found, on the drive
    // just as the kill left it.
    RunResult next = RunToEnd({ReleaseProgram("rostgen"), args, "TOOLS", "", ""}, drive);
    if (next.status != 0 || drive.Read(kBatch) != complete) found += " next run did not write the batch file;";
    auto afterNext = drive.Snapshot();
    // The next run cannot count on the hidden file being its own, so it must leave it; the loop
    // below checks that it adds none.
    if (!hidden.empty() && afterNext.count(hidden) == 0) found += " next run removed a hidden file it did not make;";
    for (const auto& [name, bytes] : afterNext)
      if (IsHiddenWorkFile(name) && name != hidden) found += " next run left a hidden file: " + name + ";";
  });
  for (size_t k = 0; k < operations; ++k)
    EXPECT_EQ(problems[k], "") << "killed before operation " << k + 1 << " of " << operations;
}

}  // namespace
}  // namespace rost::testing
