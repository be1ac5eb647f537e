// The front door and the control file: banner, usage screen, the argument tested
// as typed, the drive prefix, and the mail authority file found through the first
// MAIL_AUTH line of ORVA.CTL. Every refusal here comes before any file is created
// or changed.
#include <algorithm>

#include "dospath.h"
#include "files.h"
#include "rostgen.h"
#include "text.h"
#include "version.h"

namespace rost::rostgen {

namespace {

constexpr std::string_view kBanner = "Tamsek's List Optimizer Batch File Creation Tool version ";
constexpr std::string_view kMailAuthKey = "MAIL_AUTH ";

[[noreturn]] void ShowUsage() {
  PrintLine("");
  PrintLine("This is a tool to create a batch file for the ROSTRIM program. It will");
  PrintLine("read the ORVA.CTL file to locate the mail authority file and all of the");
  PrintLine("list servers hosted on the ORVA. The resulting batch file (ROSTJOBS.BAT)");
  PrintLine("");
  PrintLine("Syntax:");
  PrintLine("  ROSTGEN <[path\\]orva.ctl>");
  EndProgram(0);
}

}  // namespace

void ShowBanner() {
  ScreenText(Concat({kBanner, kVersion}));
  ScreenLineEnd();
}

void ReadCommandLine(RunState& run) {
  run.argument = CommandTail();
  const Text& argument = run.argument;
  if (argument.empty() || argument.find('?') != Text::npos || UsualFlagOf(argument) == UsualFlag::Help) ShowUsage();
  if (UsualFlagOf(argument) == UsualFlag::Version) ShowVersion("rostgen");
  if (FindFile(run.disk, run.argument).empty()) Refuse(Concat({"* File not found (", run.argument, ")"}));
  run.drivePrefix = UpperCase(DrivePrefixOf(run.disk, run.argument));
}

void FindMailAuthority(RunState& run) {
  Text shownName = UpperCase(run.argument);
  PrintLine(Concat({"* Reading ", VisibleText(shownName)}));
  File control = OpenFile(run.disk, run.argument, OpenMode::Input);
  if (HasLfLineEnds(control)) Refuse(Concat({"* Error: ", LfLineEndsMessage("Control file"), " (", shownName, ")"}));
  // The first MAIL_AUTH line counts, also when its value is empty.
  run.mailAuthority = TrimBoth(FirstValueOf(control, kMailAuthKey, LineForm::IndentedWithComment));
  CloseFile(control);
  if (run.mailAuthority.empty()) Refuse(Concat({"* Error: Mail authority file not found listed in ", shownName}));
  run.mailAuthority = NormaliseDrive(run, run.mailAuthority);
  if (FindFile(run.disk, run.mailAuthority).empty())
    Refuse(Concat({"* Error: Mail authority file not found (", run.mailAuthority, ")"}));
  // The path goes into a comment line of the batch file, which a line feed would end.
  if (HoldsControlByte(run.mailAuthority))
    Refuse(Concat({"* Error: Mail authority file name not usable in a batch file (", run.mailAuthority, ")"}));
}

// The run's drive prefix is always two bytes, the second ":" (DrivePrefixOf): it
// takes the place of the path's own prefix, whatever drive that one names.
Text NormaliseDrive(const RunState& run, const Text& path) {
  return Concat({run.drivePrefix, HasDrivePrefix(path) ? std::string_view(path).substr(2) : path});
}

Text CutComment(const Text& line) { return line.substr(0, line.find(';')); }

Text FirstValueOf(File& file, std::string_view key, LineForm form) {
  while (!AtEndOfFile(file)) {
    Text line = ReadLine(file);
    if (form == LineForm::IndentedWithComment) line = TrimLeading(CutComment(line));
    if (UpperCaseStartsWith(line, key)) return line.substr(key.size());
  }
  return Text();
}

// The bytes looked at hold the first line end of every file whose lines can be
// read. A file with CR line ends and a stray LF inside a line is read as it is.
bool HasLfLineEnds(File& file) {
  std::string_view start = PeekInput(file, kMaxTextLength + 2);
  start = start.substr(0, start.find(kCtrlZ));
  return start.find(kLF) != std::string_view::npos && start.find(kCR) == std::string_view::npos;
}

Text LfLineEndsMessage(std::string_view what) {
  return Concat({what, " has LF line ends, not CR LF; save it with CR LF line ends"});
}

bool HoldsControlByte(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 32; });
}

}  // namespace rost::rostgen
