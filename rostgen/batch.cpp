// The batch file: the fixed header, two lines for each member file named by a list
// control file of the mail authority file's LIST lines, the trailer, and the
// summary of the lists that were left out.
#include <algorithm>

#include "dospath.h"
#include "files.h"
#include "member_path.h"
#include "rostgen.h"
#include "text.h"
#include "version.h"

namespace rost::rostgen {

namespace {

constexpr std::string_view kBatchFileName = "ROSTJOBS.BAT";
constexpr std::string_view kListKey = "LIST ";
constexpr std::string_view kAddressesKey = "ADDRESSES=";
constexpr std::string_view kLogFileName = "rostrim.log";
constexpr std::string_view kRule = ":: ------------------------------------------------------------------------";

void WriteLine(File& batch, std::string_view text) {
  WriteText(batch, text);
  WriteLineEnd(batch);
}

// The path is a list owner's text: its control bytes are shown, never sent to the
// administrator's terminal and log. The line ends between the lines stay.
void AddError(RunState& run, std::string_view message, std::string_view path) {
  AppendText(run.errorList, Concat({"\r\n* Error: ", message, " (", VisibleText(path), ")"}));
}

// "error 75, access refused": the error number and what it means.
Text ErrorText(Error error) { return Concat({"error", NumberText(NumberOf(error)), ", ", ReasonOf(error)}); }

void WriteHeader(const RunState& run, File& batch) {
  WriteLine(batch, "@echo off                          '// write header to batch file");
  WriteLine(batch, Concat({":: This file was created by RostGen ", kVersion}));
  WriteLine(batch, kRule);
  WriteLine(batch, ":: Call this batch file from your AUTOEXEC.BAT or QUIETRUN.BAT file using");
  WriteLine(batch, ":: the following syntax.");
  WriteLine(batch, Concat({"::   CALL ", kBatchFileName}));
  WriteLine(batch, ":: Or, if you want to automatically remove duplicate entries");
  WriteLine(batch, Concat({"::   CALL ", kBatchFileName, " /ND"}));
  WriteLine(batch, "::");
  WriteLine(batch, ":: If you call this batch file with the /ND command line switch, duplicate");
  WriteLine(batch, ":: names will be filtered from each list individually.");
  WriteLine(batch, "::");
  WriteLine(batch, ":: If you only want to filter duplicates from selected lists, change the %1");
  WriteLine(batch, ":: parameter below to /ND for the lists you wish to filter.");
  WriteLine(batch, kRule);
  WriteLine(batch, Concat({":: The following lists were found in ", UpperCase(run.mailAuthority)}));
  WriteLine(batch, "::");
  WriteLine(batch, "echo Sorting list server member files.");
  WriteLine(batch, "echo Sorting list server member files. >> rostrim.log");
}

// The second blank-separated field of a LIST line's value, or the whole value
// when it holds no blank. Tabs separate nothing.
Text ListControlPath(const Text& line) {
  Text path = TrimBoth(std::string_view(line).substr(kListKey.size()));
  size_t blank = path.find(kBlank);
  if (blank != Text::npos) path = TrimLeading(path.substr(blank));
  path = path.substr(0, path.find(kBlank));
  TranslateChars(path, "/", "\\");
  return path;
}

// A drive alone, a directory or a pattern names no one list control file; opening
// it would end the run with the batch file half written.
bool NamesOneFile(const Text& path) {
  return !path.empty() && !EndsInDirectory(path) && !HasWildcard(path);
}

// The member path comes from the server's files and must not change what its
// batch line does: a line feed ends the line for the command interpreter (and no
// control byte belongs in a file name), "<" and ">" redirect, "|" pipes. A "?"
// would make ROSTRIM show its usage screen and end as if the list were sorted, and
// a "*" names no one member file.
bool ChangesBatchLine(std::string_view path) {
  return HoldsControlByte(path) || path.find_first_of("<>|?*") != std::string_view::npos;
}

// A blank inside the path splits it into two arguments for ROSTRIM, whose second
// one is read as the include file. Blanks at its end are lost before ROSTRIM sees
// the command tail.
bool HoldsInnerBlank(std::string_view path) { return TrimTrailing(path).find(kBlank) != Text::npos; }

// ROSTRIM rewrites its member file and drops every line without an address: given
// one of the server's own files, it would empty it.
bool NamesServerFile(const RunState& run, std::string_view path) {
  HostPlace member = PlaceOf(run.disk, TrimTrailing(path));
  return std::ranges::any_of(run.serverFiles, [&](const HostPlace& place) { return SamePlace(member, place); });
}

// "%" starts a batch parameter; "%%" is one "%" to the command interpreter.
Text EscapePercent(std::string_view path) {
  Text escaped;
  for (char c : path) AppendText(escaped, c == '%' ? std::string_view("%%") : std::string_view(&c, 1));
  return escaped;
}

// The list control paths of the mail authority file's LIST lines, all read
// before the first list is treated, so that no member path can name any of them.
void ReadListLines(RunState& run) {
  File authority = OpenFile(run.disk, run.mailAuthority, OpenMode::Input);
  if (HasLfLineEnds(authority))
    Refuse(Concat({"* Error: ", LfLineEndsMessage("Mail authority file"), " (", run.mailAuthority, ")"}));
  while (!AtEndOfFile(authority)) {
    Text line = CutComment(ReadLine(authority));
    // The key stands in the first column: an indented LIST line is no LIST line.
    if (!UpperCaseStartsWith(line, kListKey)) continue;
    run.lists.push_back({NormaliseDrive(run, ListControlPath(line))});
  }
  CloseFile(authority);
}

void NoteServerFiles(RunState& run) {
  run.serverFiles.push_back(PlaceOf(run.disk, run.argument));
  run.serverFiles.push_back(PlaceOf(run.disk, run.mailAuthority));
  // A list control file that cannot be looked up is left out with its list: it must
  // not end the run here.
  for (RunState::ListLine& list : run.lists) {
    if (!NamesOneFile(list.controlPath)) continue;
    list.lookUp = LookUpFailure(run.disk, list.controlPath);
    if (!Failed(list.lookUp)) run.serverFiles.push_back(PlaceOf(run.disk, list.controlPath));
  }
  run.serverFiles.push_back(PlaceOf(run.disk, kBatchFileName));
  run.serverFiles.push_back(PlaceOf(run.disk, kLogFileName));
}

// What a list control file gives: the value of its first ADDRESSES= line, and the
// owner of the file read.
struct ListControl {
  Text member;
  uint32_t owner = 0;
};

// Reads a list control file. A list owner's file that cannot be found, opened or
// read, or that has LF line ends, leaves out this list alone: an error line, and
// false.
bool ReadListControl(RunState& run, const RunState::ListLine& list, ListControl& control) {
  const Text& controlPath = list.controlPath;
  File file;
  Error error = !NamesOneFile(controlPath) ? Error::kFileNotFound
                : Failed(list.lookUp)      ? list.lookUp
                                           : TryOpenInput(run.disk, controlPath, file);
  if (error == Error::kFileNotFound) {
    AddError(run, "List control file not found", controlPath);
    return false;
  }
  if (!Failed(error)) {
    // The owner of the file read, not of whatever stands under its name now.
    control.owner = IdentityOf(file).owner;
    if (HasLfLineEnds(file)) {
      CloseFile(file);
      AddError(run, LfLineEndsMessage("List control file"), controlPath);
      return false;
    }
    control.member = FirstValueOf(file, kAddressesKey, LineForm::AsWritten);
    error = ReadFailure(file);
    CloseFile(file);
  }
  if (Failed(error)) {
    AddError(run, Concat({"List control file cannot be read: ", ErrorText(error)}), controlPath);
    return false;
  }
  return true;
}

void TreatList(RunState& run, File& batch, const RunState::ListLine& list) {
  ListControl control;
  if (!ReadListControl(run, list, control)) return;
  // The value of the first ADDRESSES= line, "/" turned into "\"; no batch line when it is empty.
  Text member = control.member;
  if (member.empty()) return;
  TranslateChars(member, "/", "\\");
  member = NormaliseDrive(run, member);
  if (ChangesBatchLine(member) || HoldsInnerBlank(member)) {
    AddError(run, "Member file name not usable in a batch file", member);
    return;
  }
  // The checks look at the path that ROSTRIM will be given, upper-cased as the batch
  // line holds it: a lookup takes an exact spelling first, and the path as written in
  // the list control file may well lead somewhere else than its upper-case spelling.
  Text given = UpperCase(member);
  // A directory of the path that the run may not read would end the run at the
  // first look at the name: it leaves out this list alone.
  if (Error error = LookUpFailure(run.disk, given); Failed(error)) {
    AddError(run, Concat({"Member file cannot be looked up: ", ErrorText(error)}), member);
    return;
  }
  if (LeadsThroughForeignLink(run.disk, given)) {
    AddError(run, "Member file path leads through a symbolic link of another user", member);
    return;
  }
  if (NamesServerFile(run, given)) {
    AddError(run, "Member file is one of the server's own files", member);
    return;
  }
  // The night runs with rights that a list owner lacks: a list owner's control file
  // names only a file that its owner could change without them.
  if (!OwnerMayChange(run.disk, given, control.owner)) {
    AddError(run, "Member file is not the list owner's to change", member);
    return;
  }
  // A DEL byte is no reason to refuse the path; the batch line keeps it, the message shows it.
  PrintLine(Concat({"* Found ", VisibleText(member)}));
  WriteLine(batch, Concat({"ROSTRIM %1 ", EscapePercent(given), " >> rostrim.log"}));
  WriteLine(batch, "if errorlevel 1 goto end");
}

}  // namespace

// The batch file is written whole under a hidden name and only then takes the
// name ROSTJOBS.BAT: a failed run leaves the old one as it was, and a link planted
// under the name is replaced, never written through.
void WriteBatchFile(RunState& run) {
  ReadListLines(run);
  NoteServerFiles(run);
  File batch = CreateReplacement(run.disk, kBatchFileName);
  WriteHeader(run, batch);
  for (const RunState::ListLine& list : run.lists) TreatList(run, batch, list);
  WriteLine(batch, "echo List sorting is complete.");
  WriteLine(batch, ":end");
  ReplaceFile(batch);
}

void ReportResult(const RunState& run) {
  PrintLine(Concat({"* Batch file creation is complete (", kBatchFileName, ")"}));
  if (!run.errorList.empty()) {
    PrintLine("The following errors were detected.");
    PrintText(run.errorList);
    PrintLineEnd();
  }
  EndProgram(run.errorList.empty() ? 0 : 1);
}

}  // namespace rost::rostgen
