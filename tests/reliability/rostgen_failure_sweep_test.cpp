// Every host operation of a rostgen run fails in turn. No failure may leave a
// ROSTJOBS.BAT that looks complete but is not: what stands under the name is the
// old batch file, the complete new one, or a beginning of the new one that lacks
// the trailer lines, so that it never ends as a finished batch file does.
#include <gtest/gtest.h>

#include "fault_run.h"

namespace rost::testing {
namespace {

const std::string kBatch = "TOOLS/ROSTJOBS.BAT";
const std::string kTrailer = Crlf("echo List sorting is complete.\n:end\n");
const std::string kOldBatch =
    Crlf("@echo off\nROSTRIM %1 C:\\ORVA\\LISTS\\GONE.LST >> rostrim.log\nif errorlevel 1 goto end\n") + kTrailer;

void WriteFixture(const TempDrive& drive) {
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT", Crlf("LIST NEWS C:\\ORVA\\LISTS\\NEWS.CTL\n"
                                    "; a comment line\n"
                                    "LIST CLUB /orva/lists/club.ctl ; club list\n"));
  drive.Write("ORVA/LISTS/NEWS.CTL", Crlf("NAME=News\nADDRESSES=C:\\ORVA\\LISTS\\NEWS.LST\n"));
  drive.Write("ORVA/LISTS/club.ctl", Crlf("Addresses=/orva/lists/club.lst\n"));
  drive.Write(kBatch, kOldBatch);
}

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
    std::string report = "Error " + std::to_string(fault.error) + " in ";
    if (run.screen.find(report) == std::string::npos) found += " screen lacks \"" + report + "\": " + run.screen + ";";
    if (run.out.find("Error ") != std::string::npos) found += " report on standard output;";

    std::string batch = drive.Read(kBatch);
    bool partial = batch != kOldBatch && batch != complete;
    if (partial && complete.compare(0, batch.size(), batch) != 0) found += " batch file is no beginning of the new one;";
    if (partial && EndsWith(batch, kTrailer)) found += " partial batch file ends with the trailer;";
    if (batch != complete && run.out.find("* Batch file creation is complete") != std::string::npos)
      found += " completion reported for an incomplete batch file;";
    auto after = drive.Snapshot();
    before.erase(kBatch);
    after.erase(kBatch);
    found += SnapshotDifference(before, after);

    if (found.empty()) {
      RunResult next = RunToEnd(clean, drive);
      if (next.status != 0 || drive.Read(kBatch) != complete) found += " next run did not write the batch file;";
    }
  });
  for (size_t k = 0; k < faults.size(); ++k)
    EXPECT_EQ(problems[k], "") << "fault " << faults[k].setting << " (operation " << faults[k].operation + 1 << " of "
                               << trace.size() << ")";
}

}  // namespace
}  // namespace rost::testing
