// Running the release programs (build/bin) and their fault-build copies
// (build/fault-bin) in a temporary drive, also from several threads at once, and
// holding a run stopped at a chosen host operation.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_run.h"

namespace rost::testing {

std::string ReleaseProgram(const std::string& program);
std::string FaultProgram(const std::string& program);

struct Launch {
  std::string program;                                     // host path
  std::vector<std::string> args;
  std::string cwd;                                         // relative to the drive root
  std::string fault;                                       // ROST_FAULT, empty for none
  std::string trace;                                       // ROST_FAULT_TRACE, empty for none
};

// A started run of a launch (support/child_run.h).
class Child : public ChildRun {
 public:
  Child(const Launch& launch, const TempDrive& drive);
};

RunResult RunToEnd(const Launch& launch, const TempDrive& drive);

// The kinds of the host operations of a run, in order, as its trace file lists them.
std::vector<std::string> ReadTrace(const std::string& path);

// A directory outside every drive for traces, removed with everything in it.
class ScratchDirectory {
 public:
  std::string File(const std::string& name) const { return dir_.Host(name); }

 private:
  TempDrive dir_;
};

// A fault to inject into a run, for a sweep over the operations of a clean run.
struct Fault {
  std::string setting;      // ROST_FAULT
  int error;             // the error number the fatal error report must show
  size_t operation;      // index of the failing operation in the clean run's trace
};

// One fault per operation of a clean run's trace, each with an error number that
// the host really reports for that kind of operation; writes also fail by taking
// only part of their bytes, and by a disk that stays full from there on; opens also
// by a lasting refusal (a file locked by another process: a refused open is tried
// again with lesser access, so a refusal that lasts one try proves little).
std::vector<Fault> FaultsFor(const std::vector<std::string>& trace);

// Runs job(0) .. job(count - 1) on all processors.
void RunInParallel(int count, const std::function<void(int)>& job);

// Like TempDrive::Snapshot, but an entry that is neither a file nor a directory (a
// fifo) stands as "<other>" and is not read, and links to directories are followed.
std::map<std::string, std::string> EntriesOf(const TempDrive& drive);

// A text naming how two file snapshots differ, empty when they are equal.
std::string SnapshotDifference(const std::map<std::string, std::string>& expected,
                               const std::map<std::string, std::string>& actual);

}  // namespace rost::testing
