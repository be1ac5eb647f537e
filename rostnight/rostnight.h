// The night command's run state and its steps, in the order RunNight takes them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "text.h"

namespace rost::rostnight {

// A list that was not sorted tonight, and why: rostrim's last line for it, or the
// error line of rostgen that left it out of the batch file.
struct Failure {
  Text name;    // the member file, or empty when the reason names the list
  Text reason;
};

struct NightState {
  explicit NightState(Disk& runDisk) : disk(runDisk) {}
  Disk& disk;  // the run's names and open files
  // From the command line.
  Text controlFile;
  bool dropRepeats = false;  // /ND
  // rostrim.log: held open to read back what the programs wrote there tonight, and
  // open for appending as the standard error of every program started.
  File log;
  runbat::CommandOutput screen;
  // What the night found.
  int generatorStatus = 0;
  bool batchWritten = false;
  int runnerStatus = 0;
  bool batchFinished = false;  // runbat carried out every line
  int listsInBatch = 0;
  int listsFailed = 0;         // of those in the batch file
  std::vector<Failure> failures;
};

// ---- the steps (night.cpp)
void ReadCommandLine(NightState& night);
void StartLog(NightState& night);
void GenerateBatchFile(NightState& night);
void RunBatchFile(NightState& night);
[[noreturn]] void ReportNight(NightState& night);

// ---- rostrim.log (log.cpp)
// The log's name in the current directory, where ROSTJOBS.BAT sends rostrim's output.
inline constexpr std::string_view kLogName = "rostrim.log";
// Appends lines, each ending in CR LF, through the checks of a batch redirection.
void AppendToLog(NightState& night, const std::vector<Text>& lines);
// The log opened for appending, as a program's output; a log that may not be
// written (runbat's "File creation error") ends the night.
runbat::CommandOutput OpenLogForAppending(NightState& night);
// Opens the log for the night: night.screen for appending, night.log for reading
// back, both on one file.
void HoldLog(NightState& night);
int64_t LogLength(NightState& night);
// The lines that the log holds from byte `from` to byte `to`, each without its
// line end (LF, or CR LF), one at a time; a line longer than a text is cut.
void ReadLogLines(NightState& night, int64_t from, int64_t to, const std::function<void(const Text&)>& take);
// The date and time now, with the offset of the local time: "2027-01-03 02:30:00 +0100".
Text TimeNow();

// The night command's steps, from the start of the process to its end, on the
// host that main chose.
[[noreturn]] void RunNight(host::Process& process, host::FileServices& hostFiles, int argc, char** argv);

}  // namespace rost::rostnight
