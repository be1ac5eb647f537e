// The night's steps: the command line, the dated start of the night's part of
// rostrim.log, rostgen, runbat going on after failures, and the summary.
#include <string>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "rostnight.h"
#include "runbat.h"
#include "text.h"

namespace rost::rostnight {

namespace {

constexpr std::string_view kBatchFileName = "ROSTJOBS.BAT";
constexpr std::string_view kDropRepeats = "/ND";
constexpr std::string_view kKeepGoing = "--keep-going";
// rostgen's error summary, runbat's lines for a failed command and for the end of
// a run that went on after failures: as their manual pages give them.
constexpr std::string_view kErrorSummary = "The following errors were detected.";
constexpr std::string_view kCommandFailed = "* Command failed (exit status ";
constexpr std::string_view kCommandsFailed = "* Commands failed: ";
constexpr std::string_view kFatalReport = "Error ";
// The status of a program that is neither beside rostnight nor on PATH.
constexpr int kNotFound = -1;

[[noreturn]] void ShowUsage() {
  PrintLine("Syntax:");
  PrintLine("  ROSTNIGHT <[path\\]orva.ctl> [/ND]");
  EndProgram(0);
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

Text WithoutStar(std::string_view line) { return Text(StartsWith(line, "* ") ? line.substr(2) : line); }

// Every program runs with its output appended to the log: its standard output,
// and its standard error and screen output, where a fatal error report goes.
int RunNightProgram(NightState& night, std::string_view name, const std::vector<std::string>& arguments) {
  std::string program = runbat::FindProgram(name, runbat::ProgramDirectory());
  if (program.empty()) return kNotFound;
  runbat::CommandOutput output = OpenLogForAppending(night);
  return runbat::RunProgram(program, arguments, output, night.screen, name);
}

Text StatusText(std::string_view program, int status) {
  if (status == kNotFound) return Concat({program, " is neither beside rostnight nor on PATH"});
  return Concat({program, " ended with exit status ", Text(std::to_string(status))});
}

// The reason for a failure in the lines a program wrote: its last line, after the
// line of a fatal error report that the host's view of the failure follows. Each
// run of rostrim and each fatal error report starts after an empty line.
class LastLines {
 public:
  void Take(const Text& line) {
    if (line.empty()) return Clear();
    previous_ = last_;
    last_ = line;
  }
  void Clear() {
    previous_.clear();
    last_.clear();
  }
  Text Reason() const {
    if (last_.empty()) return "(no output)";
    return StartsWith(previous_, kFatalReport) ? Concat({previous_, "; ", last_}) : last_;
  }

 private:
  Text previous_, last_;
};

// The batch lines that run rostrim, one per member file.
int CountListsInBatch(NightState& night) {
  int lists = 0;
  File batch = OpenFile(night.disk, kBatchFileName, OpenMode::Input);
  while (!AtEndOfFile(batch)) {
    std::vector<Text> words = runbat::SplitWords(ReadLine(batch));
    if (!words.empty() && UpperCase(words[0]) == "ROSTRIM") ++lists;
  }
  CloseFile(batch);
  return lists;
}

// runbat's line for a failed command: its exit status, then the line as run. A
// rostrim line names its member file last, before the redirection to the log.
void NoteFailedCommand(NightState& night, std::string_view report, const Text& reason) {
  size_t colon = report.find("): ");
  std::string_view command = colon == std::string_view::npos ? report : report.substr(colon + 3);
  std::vector<Text> words = runbat::SplitWords(command.substr(0, command.find('>')));
  bool rostrimLine = !words.empty() && UpperCase(words[0]) == "ROSTRIM";
  if (rostrimLine) ++night.listsFailed;
  night.failures.push_back({rostrimLine && words.size() > 1 ? words.back() : Text(command), reason});
}

}  // namespace

void ReadCommandLine(NightState& night) {
  const std::vector<std::string>& arguments = runbat::CommandArguments();
  UsualFlag flag = UsualFlagOf(CommandTail());
  if (arguments.empty() || flag == UsualFlag::Help) ShowUsage();
  if (flag == UsualFlag::Version) ShowVersion("rostnight");
  for (const std::string& argument : arguments) {
    if (argument.find('?') != std::string::npos) ShowUsage();
    if (!night.dropRepeats && UpperCase(argument) == kDropRepeats)
      night.dropRepeats = true;
    else if (night.controlFile.empty() && !argument.empty())
      night.controlFile = argument;
    else
      Refuse("* Error: Only the control file and /ND may be given");
  }
  if (night.controlFile.empty()) ShowUsage();
}

void StartLog(NightState& night) {
  AppendToLog(night, {Concat({"* Night started ", TimeNow(), ": rostnight ", VisibleText(CommandTail())})});
  HoldLog(night);
}

void GenerateBatchFile(NightState& night) {
  FileIdentity before = IdentityUnder(night.disk, kBatchFileName);
  int64_t from = LogLength(night);
  night.generatorStatus = RunNightProgram(night, "rostgen", {night.controlFile});
  int64_t to = LogLength(night);
  FileIdentity after = IdentityUnder(night.disk, kBatchFileName);
  // rostgen puts a new file in the place of ROSTJOBS.BAT, also when it left some
  // lists out (exit status 1); an old one is never run.
  night.batchWritten = (night.generatorStatus == 0 || night.generatorStatus == 1) &&
                       after.type == EntryType::File &&
                       (!SameInode(before, after) || before.modified != after.modified);
  if (!night.batchWritten) {
    LastLines last;
    ReadLogLines(night, from, to, [&](const Text& line) { last.Take(line); });
    Text reason = night.generatorStatus == kNotFound ? Text() : Concat({": ", last.Reason()});
    night.failures.push_back(
        {"", Concat({StatusText("rostgen", night.generatorStatus), " and wrote no ", kBatchFileName, reason})});
    return;
  }
  // The lists that rostgen left out, one error line each after its error summary.
  bool inSummary = false;
  size_t known = night.failures.size();
  ReadLogLines(night, from, to, [&](const Text& line) {
    if (inSummary && !line.empty()) night.failures.push_back({"", WithoutStar(line)});
    if (line == kErrorSummary) inSummary = true;
  });
  if (night.generatorStatus != 0 && night.failures.size() == known)
    night.failures.push_back({"", StatusText("rostgen", night.generatorStatus)});
}

void RunBatchFile(NightState& night) {
  night.listsInBatch = CountListsInBatch(night);
  std::vector<std::string> arguments = {std::string(kKeepGoing), std::string(kBatchFileName)};
  if (night.dropRepeats) arguments.emplace_back(kDropRepeats);
  int64_t from = LogLength(night);
  night.runnerStatus = RunNightProgram(night, "runbat", arguments);
  int64_t to = LogLength(night);
  LastLines last;
  Text lastLine;
  ReadLogLines(night, from, to, [&](const Text& line) {
    if (!line.empty()) lastLine = line;
    // A fatal error report without the host's view ends without a line end:
    // runbat's line may follow it on the same line.
    size_t at = line.find(kCommandFailed);
    if (at == Text::npos) return last.Take(line);
    if (at > 0) last.Take(line.substr(0, at));
    NoteFailedCommand(night, std::string_view(line).substr(at), last.Reason());
    last.Clear();
  });
  // Exit status 0 only at the end of the batch file; after a failure, runbat's
  // count of the failed commands is its last line.
  night.batchFinished = night.runnerStatus == 0 || (night.runnerStatus == 1 && StartsWith(lastLine, kCommandsFailed));
  if (!night.batchFinished)
    night.failures.push_back({"", Concat({StatusText("runbat", night.runnerStatus), " before the end of ",
                                          kBatchFileName, ": ", last.Reason()})});
}

void ReportNight(NightState& night) {
  Text counts = !night.batchWritten    ? Text("no list sorted")
                : !night.batchFinished ? Text("the batch file stopped before its end")
                                       : Concat({std::to_string(night.listsInBatch - night.listsFailed),
                                                 " lists sorted, ", std::to_string(night.failures.size()),
                                                 " failed"});
  std::vector<Text> summary = {Concat({"* Night ended ", TimeNow(), ": ", counts})};
  for (const Failure& failure : night.failures)
    summary.push_back(
        VisibleText(Concat({"* Failed: ", failure.name, failure.name.empty() ? "" : ": ", failure.reason})));
  AppendToLog(night, summary);
  runbat::CloseCommandOutput(night.screen);
  // In the journal the failures are errors, the count is news; elsewhere (a
  // terminal, cron's mail) the lines are the tools' usual ones.
  bool journal = ProcessOfRun().StandardOutputIsJournal();
  for (size_t k = 0; k < summary.size(); ++k) {
    if (journal)
      PrintText(Concat({k == 0 ? "<6>" : "<3>", summary[k], "\n"}));
    else
      PrintLine(summary[k]);
  }
  bool clean = night.generatorStatus == 0 && night.batchWritten && night.runnerStatus == 0 && night.failures.empty();
  EndProgram(clean ? 0 : 1);
}

}  // namespace rost::rostnight
