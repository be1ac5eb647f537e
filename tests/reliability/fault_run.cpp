/*
 * Runs a program on a temporary drive under an optional fault and turns what happened into data a
 * test can compare. In a fault sweep, a clean run writes a trace, ReadTrace loads it, FaultsFor
 * derives the settings, and each one goes into a new Launch. EntriesOf and SnapshotDifference then
 * show what a run did to the drive.
 */
#include "fault_run.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace rost::testing {

namespace {

RunOptions OptionsFor(const Launch& launch) {
  RunOptions options;
  options.cwd = launch.cwd;
  options.fault = launch.fault;
  if (!launch.trace.empty()) options.env.push_back({"ROST_FAULT_TRACE", launch.trace});
  return options;
}

}  // namespace

std::string ReleaseProgram(const std::string& program) { return ProgramPath(program); }
std::string FaultProgram(const std::string& program) { return std::string(ROST_FAULT_BIN_DIR) + "/" + program; }

Child::Child(const Launch& launch, const TempDrive& drive)
    : ChildRun(launch.program, launch.args, drive, OptionsFor(launch)) {}

RunResult RunToEnd(const Launch& launch, const TempDrive& drive) {
  Child child(launch, drive);
  return child.Finish();
}

// A trace that cannot be opened gives an empty list, and so no faults to sweep.
std::vector<std::string> ReadTrace(const std::string& path) {
  std::vector<std::string> kinds;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) kinds.push_back(line);
  return kinds;
}

std::vector<Fault> FaultsFor(const std::vector<std::string>& trace) {
  static const std::map<std::string, int> kErrors = {
      {"open", 72}, {"read", 72}, {"write", 61}, {"flush", 72},
      {"rename", 70}, {"delete", 75}, {"length", 51}, {"console", 57}, {"access", 75},
      {"lock", 75}, {"list", 72}, {"probe", 72}, {"rights", 72}};
  std::vector<Fault> faults;
  std::map<std::string, int> seen;
  for (size_t k = 0; k < trace.size(); ++k) {
    const std::string& kind = trace[k];
    // A kind absent from the table makes at() throw, so a new kind of operation needs an entry
    // there first.
    int error = kErrors.at(kind);
    // Counts from 1 within each kind: the trace open, read, open gives open:1:72, open:1+:70,
    // read:1:72, open:2:72 and open:2+:70, with operation indexes 0, 0, 1, 2, 2.
    std::string nth = std::to_string(++seen[kind]);
    faults.push_back({kind + ":" + nth + ":" + std::to_string(error), error, k});
    if (kind == "open") faults.push_back({kind + ":" + nth + "+:70", 70, k});
    if (kind == "write") {
      faults.push_back({kind + ":" + nth + ":short", 61, k});
      faults.push_back({kind + ":" + nth + "+:61", 61, k});
    }
  }
  return faults;
}

void RunInParallel(int count, const std::function<void(int)>& job) {
  std::atomic<int> next{0};
  // hardware_concurrency may return 0, hence the floor of one worker.
  unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < workers; ++k)
    threads.emplace_back([&] {
      // The atomic increment hands each index to one worker only. Jobs overlap, so they must not
      // share unguarded state, and an exception leaving one ends the process.
      for (int n = next++; n < count; n = next++) job(n);
    });
  for (std::thread& thread : threads) thread.join();
}

std::map<std::string, std::string> EntriesOf(const TempDrive& drive) {
  std::map<std::string, std::string> entries;
  for (const auto& entry :
       fs::recursive_directory_iterator(drive.Root(), fs::directory_options::follow_directory_symlink)) {
    std::string relative = entry.path().lexically_relative(drive.Root()).string();
    // Follows links, so a link to a directory also gets the trailing slash, while a dangling link
    // becomes "<other>".
    if (entry.is_directory())
      entries[relative + "/"] = "";
    else if (entry.is_regular_file())
      entries[relative] = ReadWholeFile(entry.path().string());
    else
      entries[relative] = "<other>";
  }
  return entries;
}

std::string SnapshotDifference(const std::map<std::string, std::string>& expected,
                               const std::map<std::string, std::string>& actual) {
  std::string difference;
  for (const auto& [name, bytes] : expected) {
    auto found = actual.find(name);
    if (found == actual.end())
      difference += " missing " + name + ";";
    else if (found->second != bytes)
      difference += " changed " + name + ";";
  }
  // Only names absent from expected remain to be reported: {a:1, b:2} against {a:3, c:4} gives "
  // changed a; missing b; new c;".
  for (const auto& [name, bytes] : actual)
    if (expected.count(name) == 0) difference += " new " + name + ";";
  return difference;
}

}  // namespace rost::testing
