// The process of a tool: the one registered run (its process and its disks), the
// console, its start, its command tail, its exit status, the fatal error report
// that ends a run whose text or file operation failed, and the host under the run
// for the commands that start programs.
#include "files_table.h"

#include <cstdlib>

#include "version.h"

namespace rost {

using namespace file_table;

namespace {

// The one registered run: any operation may end it, also one with no disk at hand.
Run gRun;

// The refusal of a run as the superuser without an explicit drive C:.
constexpr std::string_view kSuperuserNeedsDriveC =
    "* Error: Running as root needs DOS_DRIVE_C to be set (DOS_DRIVE_C=/ maps the whole host).";

}  // namespace

namespace file_table {

Run& TheRun() { return gRun; }

}  // namespace file_table

host::Process& ProcessOfRun() {
  // No run reaches an operation of the file layer before it has a process.
  if (gRun.process == nullptr) std::abort();
  return *gRun.process;
}

host::FileServices& HostOf(Disk& disk) { return Tables::HostOf(disk); }

Error HostEntryOf(Disk& disk, std::string_view name, host::Resolved& entry, const char* operation) {
  return ResolveName(disk, name, entry, operation);
}

// ---- console

void PrintText(std::string_view text) {
  if (Error error = ProcessOfRun().WriteStandardOutput(text.data(), text.size()); Failed(error))
    FatalError(error, "PrintText");
}

void PrintLineEnd() { PrintText("\r\n"); }

void PrintLine(std::string_view text) {
  PrintText(text);
  PrintLineEnd();
}

void ScreenText(std::string_view text) {
  int length = static_cast<int>(text.size());
  int column = ProcessOfRun().ScreenColumn();
  if (column > 0 && column + length > host::kScreenWidth && length <= host::kScreenWidth) ScreenLineEnd();
  ProcessOfRun().WriteScreen(text.data(), text.size());
}

void ScreenLineEnd() { ProcessOfRun().WriteScreen("\r\n", 2); }

// ---- the process

void UseProcess(host::Process& process) { gRun.process = &process; }

void StartProgram(host::Process& process, host::FileServices& files, int argc, char** argv) {
  UseProcess(process);
  process.SetArguments(argc, argv);
  process.PrepareSignals();
  // Without DOS_DRIVE_C, drive C: is the whole host: as the superuser, that must be
  // asked for, never fallen into. Asking for help or the version touches no file.
  if (process.RunsAsSuperuser() && !files.DriveCChosen() &&
      UsualFlagOf(CommandTail()) == UsualFlag::None)
    Refuse(kSuperuserNeedsDriveC);
}

Text CommandTail() {
  Text tail;
  const auto& args = ProcessOfRun().Arguments();
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) tail += ' ';
    tail += args[k];
  }
  return TrimLeading(tail);
}

UsualFlag UsualFlagOf(std::string_view tail) {
  if (tail == "--help" || tail == "-h") return UsualFlag::Help;
  if (tail == "--version") return UsualFlag::Version;
  return UsualFlag::None;
}

void ShowVersion(std::string_view program) {
  PrintLine(Concat({program, " (", kPackageName, ") ", kVersion}));
  PrintLine(kCopyrightLine);
  PrintLine(kLicenceLine);
  EndProgram(0);
}

void EndProgram(int status) {
  Tables::CloseEvery(true);
  ProcessOfRun().ExitProcess(status);
  std::abort();  // never reached: a process's ExitProcess does not return
}

// The names a refusal shows come from the command line and the server's files:
// their control bytes are shown, never sent to the terminal or the log.
void Refuse(std::string_view message) {
  PrintLine(VisibleText(message));
  // As at a fatal end, new files that hold no copy still needed go.
  Tables::DropEvery();
  EndProgram(1);
}

namespace {

// What the host saw of the failure: the view of the disk made last that has one.
std::string HostViewOf(Error number) {
  for (Disk* disk : gRun.disks)
    if (std::string view = Tables::HostOf(*disk).FailureView(number); !view.empty()) return view;
  return "";
}

}  // namespace

// Nothing here can fail into a second report: the screen takes what it can, and
// the files are closed without reports. WHERE may name any file, so its control
// bytes are shown, not sent to the terminal.
void FatalError(Error number, std::string_view where) {
  ScreenLineEnd();
  ScreenText(Concat({"Error", NumberText(NumberOf(number)), " in ", VisibleText(where.substr(0, 200))}));
  ProcessOfRun().EndFatalReport(HostViewOf(number));
  Tables::CloseEvery(false);
  ProcessOfRun().ExitProcess(1);
  std::abort();  // never reached
}

}  // namespace rost
