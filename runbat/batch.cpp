// Reading a batch file and carrying out its lines.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "dospath.h"
#include "files.h"
#include "runbat.h"

namespace rost::runbat {

namespace {

constexpr std::string_view kBadCommand = "Bad command or file name";
constexpr std::string_view kSyntaxError = "Syntax error";
constexpr std::string_view kLabelNotFound = "Label not found";
constexpr std::string_view kFileCreationError = "File creation error";
constexpr std::string_view kBatchType = ".BAT";
constexpr size_t kMaxNumberDigits = 9;

constexpr std::string_view kKeepGoing = "--keep-going";

// The exit status of a command. Going on after a failure, the failure is told on
// the spot, with the line that failed, since no "goto end" will stop there.
void SetExitStatus(RunState& run, int status) {
  run.exitStatus = status;
  if (!run.keepGoing || status == 0) return;
  ++run.failedCommands;
  PrintLine(
      Concat({"* Command failed (exit status ", Text(std::to_string(status)), "): ", VisibleText(run.commandLine)}));
}

// A line that cannot be carried out counts as a failed command, so that the
// "if errorlevel 1 goto end" after it stops the batch instead of reporting success.
void RefuseLine(RunState& run, std::string_view message) {
  PrintLine(message);
  SetExitStatus(run, 1);
}

// With echo on, each command is shown after the prompt, as the interpreter does:
// a message, so its control bytes are shown. What echo itself writes is the batch
// file's own text and keeps its bytes.
void ShowCommand(RunState& run, std::string_view line) {
  PrintLineEnd();
  PrintText(Concat({VisibleText(CurrentDirectory(run.disk, "")), ">"}));
  PrintLine(VisibleText(line));
}

// At most nine digits, so that the number always fits an int.
bool IsNumber(std::string_view text) {
  return !text.empty() && text.size() <= kMaxNumberDigits && text.find_first_not_of("0123456789") == Text::npos;
}

// The batch file that a command line or a "call" names, with the words after its
// name as its parameters; words beyond the ninth are dropped.
BatchFile BatchNamedBy(const std::vector<Text>& words) {
  size_t end = std::min(words.size(), size_t{kParameterCount} + 1);
  return BatchFile{words[0], std::vector<Text>(words.begin() + 1, words.begin() + end), {}};
}

// Only a program's own name is looked up: a path in its place names no program here.
// A command is looked up once in a run and its program started again while it is
// still there: ROSTJOBS.BAT starts rostrim for every list, and a lookup asks each
// directory on PATH in turn for the name in any letter case. PATH stays as it is
// for the whole run, as no batch line sets it.
std::string FindProgramFile(RunState& run, std::string_view name) {
  if (name.empty() || name.find_first_of("\\/:*?") != std::string_view::npos) return "";
  std::string& found = run.programsFound[Text(name)];
  if (found.empty() || !IsProgram(found)) found = FindProgram(name, run.programDirectory);
  return found;
}

void RunEcho(RunState& run, const BatchFile& batch, std::string_view rawTail) {
  Text text(rawTail);
  Redirection redirection;
  if (!TakeRedirection(text, redirection)) return RefuseLine(run, kSyntaxError);
  if (!text.empty() && text[0] == kBlank) text.erase(0, 1);  // the blank after "echo"
  text = ExpandParameters(text, batch);
  std::vector<Text> words = SplitWords(text);
  Text word = words.empty() ? Text() : UpperCase(words[0]);
  if (word == "OFF" || word == "ON") {
    run.echoOn = word == "ON";
    return;
  }
  if (words.empty()) text = run.echoOn ? "ECHO is on" : "ECHO is off";
  if (redirection.target.empty()) return PrintLine(text);
  Text target = ExpandParameters(redirection.target, batch);
  CommandOutput output;
  if (!OpenCommandOutput(run.disk, target, redirection.append, output)) return RefuseLine(run, kFileCreationError);
  WriteCommandOutput(output, Concat({text, "\r\n"}), redirection.append, Concat({"echo ", target}));
}

// The index of the line after the label, or the end of the batch file when the
// label is missing.
size_t LineAfterLabel(RunState& run, const BatchFile& batch, std::string_view labelWord) {
  Text label = UpperCase(labelWord);
  if (!label.empty() && label[0] == ':') label.erase(0, 1);
  if (!label.empty())
    for (size_t k = 0; k < batch.lines.size(); ++k)
      if (LabelOf(batch.lines[k]) == label) return k + 1;
  RefuseLine(run, kLabelNotFound);
  return batch.lines.size();
}

// The words of a goto or if line; a redirection there has nothing to catch.
std::vector<Text> WordsWithoutRedirection(const BatchFile& batch, std::string_view rawTail) {
  Text text(rawTail);
  Redirection ignored;
  TakeRedirection(text, ignored);
  return SplitWords(ExpandParameters(text, batch));
}

void RunGoto(RunState& run, const BatchFile& batch, std::string_view rawTail, size_t& next) {
  std::vector<Text> words = WordsWithoutRedirection(batch, rawTail);
  next = LineAfterLabel(run, batch, words.empty() ? Text() : words[0]);
}

// Only "if errorlevel N goto label": true when the last exit status is N or more.
void RunIf(RunState& run, const BatchFile& batch, std::string_view rawTail, size_t& next) {
  std::vector<Text> words = WordsWithoutRedirection(batch, rawTail);
  if (words.size() < 4 || UpperCase(words[0]) != "ERRORLEVEL" || !IsNumber(words[1]) ||
      UpperCase(words[2]) != "GOTO")
    return RefuseLine(run, kSyntaxError);
  int level = std::stoi(words[1]);
  // Going on after a failure: a test for one (a level of 1 or more) never jumps.
  if (run.keepGoing && level > 0) return;
  if (run.exitStatus >= level) next = LineAfterLabel(run, batch, words[3]);
}

void RunCall(RunState& run, const BatchFile& batch, std::string_view rawTail) {
  if (rawTail.find('>') != std::string_view::npos) return RefuseLine(run, kSyntaxError);
  std::vector<Text> words = SplitWords(ExpandParameters(rawTail, batch));
  if (words.empty()) return;
  Text path = FindBatchFile(run, words[0]);
  if (path.empty()) return RefuseLine(run, kBadCommand);
  if (run.callDepth >= kMaxCallDepth) FatalError(Error::kNestingTooDeep, Concat({"call ", words[0]}));
  BatchFile called = BatchNamedBy(words);
  ReadBatchLines(run, path, called);
  ++run.callDepth;
  RunBatchFile(run, called);
  --run.callDepth;
}

// Starts the program directly with the command tail as its arguments: no shell
// ever sees the bytes of the line.
void RunProgramLine(RunState& run, const BatchFile& batch, std::string_view name, std::string_view rawTail) {
  Text tail(rawTail);
  Redirection redirection;
  if (!TakeRedirection(tail, redirection)) return RefuseLine(run, kSyntaxError);
  std::string program = FindProgramFile(run, name);
  if (program.empty()) return RefuseLine(run, kBadCommand);
  CommandOutput output;
  if (!redirection.target.empty() &&
      !OpenCommandOutput(run.disk, ExpandParameters(redirection.target, batch), redirection.append, output))
    return RefuseLine(run, kFileCreationError);
  std::vector<std::string> arguments = SplitTail(ExpandParameters(tail, batch));
  SetExitStatus(run, RunProgram(program, arguments, output, CommandOutput(), name));
}

}  // namespace

BatchFile ReadCommandLine(RunState& run) {
  std::vector<std::string> arguments = CommandArguments();
  // The usual flags count only alone: .\--help still names a batch file.
  UsualFlag flag = arguments.size() == 1 ? UsualFlagOf(arguments[0]) : UsualFlag::None;
  // --keep-going counts only before a batch file: .\--keep-going names one.
  run.keepGoing = arguments.size() > 1 && arguments[0] == kKeepGoing;
  if (run.keepGoing) arguments.erase(arguments.begin());
  if (arguments.empty() || flag == UsualFlag::Help) {
    PrintLine("Syntax:");
    PrintLine("  RUNBAT [--keep-going] <batchfile> [<argument>...]");
    EndProgram(0);
  }
  if (flag == UsualFlag::Version) ShowVersion("runbat");
  return BatchNamedBy(arguments);
}

Text FindBatchFile(RunState& run, std::string_view name) {
  if (name.empty() || HasWildcard(name)) return Text();
  if (!FindFile(run.disk, name).empty()) return Text(name);
  // Without a separator npos + 1 is 0: the whole name is its last component.
  std::string_view last = name.substr(name.find_last_of("\\/:") + 1);
  if (last.empty() || last.find('.') != std::string_view::npos) return Text();
  Text typed = Concat({name, kBatchType});
  return FindFile(run.disk, typed).empty() ? Text() : typed;
}

// A line feed alone ends a batch line too, as it does for the command
// interpreter: a batch file written with bare line feeds runs line by line
// instead of as one line whose first command swallows the rest.
void ReadBatchLines(RunState& run, std::string_view path, BatchFile& batch) {
  File file = OpenFile(run.disk, path, OpenMode::Input);
  while (!AtEndOfFile(file)) std::ranges::move(SplitAt(ReadLine(file), kLF), std::back_inserter(batch.lines));
  CloseFile(file);
}

void RunBatchFile(RunState& run, const BatchFile& batch) {
  size_t next = 0;
  while (next < batch.lines.size()) {
    Text line = TrimLeading(batch.lines[next++]);
    bool shown = run.echoOn;
    if (!line.empty() && line[0] == '@') {
      shown = false;
      line = TrimLeading(std::string_view(line).substr(1));
    }
    if (line.empty() || line[0] == ':') continue;  // labels and "::" comments
    run.commandLine = ExpandParameters(line, batch);
    if (shown) ShowCommand(run, run.commandLine);
    size_t cut = line.find_first_of(" >");
    Text tail = cut == Text::npos ? Text() : line.substr(cut);
    Text name = ExpandParameters(line.substr(0, cut), batch);
    Text command = UpperCase(name);
    if (command.empty() || command == "REM") continue;
    if (command == "ECHO")
      RunEcho(run, batch, tail);
    else if (command == "GOTO")
      RunGoto(run, batch, tail, next);
    else if (command == "IF")
      RunIf(run, batch, tail, next);
    else if (command == "CALL")
      RunCall(run, batch, tail);
    else
      RunProgramLine(run, batch, name, tail);
  }
}

}  // namespace rost::runbat
