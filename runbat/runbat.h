// The batch runner's run state and its operations: the command interpreter that
// runs batch files such as ROSTJOBS.BAT on this host.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "text.h"

namespace rost::runbat {

// "call" may nest batch files this deep; a batch file that calls itself ends there.
constexpr int kMaxCallDepth = 16;
// %0 is the batch file's name, %1 to %9 its arguments.
constexpr int kParameterCount = 9;

struct BatchFile {
  Text name;                   // as given: %0
  std::vector<Text> parameters;  // %1 to %9; missing ones are empty
  std::vector<Text> lines;
};

struct RunState {
  explicit RunState(Disk& runDisk) : disk(runDisk) {}
  Disk& disk;                   // the run's names and open files
  bool echoOn = true;
  int exitStatus = 0;          // of the last command; what "if errorlevel" tests
  int callDepth = 0;
  // With --keep-going, a failed command is reported and an "if errorlevel" that
  // tests for its failure is passed over, so that every later line runs too.
  bool keepGoing = false;
  int failedCommands = 0;
  Text commandLine;             // the line being carried out, parameters put in
  std::string programDirectory;  // host directory of runbat itself, searched before PATH
  std::map<Text, std::string> programsFound;  // host paths by command name as written
};

// A ">" or ">>" taken out of a command line.
struct Redirection {
  bool append = false;
  Text target;  // a DOS path; empty when the line redirects nothing
};

// ---- texts of a line (lines.cpp)
Text ExpandParameters(std::string_view text, const BatchFile& batch);
// Takes every redirection out of `text`, with the blanks before it; the last one
// counts. False when a ">" names no file.
bool TakeRedirection(Text& text, Redirection& redirection);
// The parts of a text between every two separators, empty ones too.
std::vector<Text> SplitAt(std::string_view text, char separator);
// The words of a text, separated by runs of blanks.
std::vector<Text> SplitWords(std::string_view text);
// A command tail as the arguments of a program: split at every blank, so that
// the program joins them again into the same tail (leading blanks dropped).
std::vector<Text> SplitTail(std::string_view tail);
// The label of a ":label" line, upper-cased; empty for any other line.
Text LabelOf(std::string_view line);

// ---- batch files and commands (batch.cpp)
// The batch file and its arguments; --keep-going before them sets run.keepGoing.
BatchFile ReadCommandLine(RunState& run);
// The path of the batch file that `name` denotes (".BAT" may be left off), or an
// empty text when there is none.
Text FindBatchFile(RunState& run, std::string_view name);
void ReadBatchLines(RunState& run, std::string_view path, BatchFile& batch);
void RunBatchFile(RunState& run, const BatchFile& batch);

// The batch runner's steps, from the start of the process to its end, on the host
// that main chose.
[[noreturn]] void RunBatchRunner(host::Process& process, host::FileServices& hostFiles, int argc, char** argv);

}  // namespace rost::runbat
