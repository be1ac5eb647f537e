// The commands of a batch: the run's arguments, the programs it finds and starts,
// and the files that a command's standard output is redirected to.
#include "files_table.h"

#include "dospath.h"

namespace rost {

using namespace file_table;

// Arguments and program lookups come from the run's process, while redirected output goes through
// the host of the disk. OpenCommandOutput fills a CommandOutput, which then goes to either
// WriteCommandOutput or RunProgram. Both close its handle before they report an error.
const std::vector<std::string>& CommandArguments() { return ProcessOfRun().Arguments(); }

std::string ProgramDirectory() { return ProcessOfRun().ProgramDirectory(); }

std::string FindProgram(std::string_view name, const std::string& extraDir) {
  return ProcessOfRun().FindProgram(Text(name), extraDir);
}

bool IsProgram(const std::string& hostPath) { return ProcessOfRun().IsProgram(hostPath); }

bool OpenCommandOutput(Disk& disk, std::string_view target, bool append, CommandOutput& output) {
  if (target.empty() || HasWildcard(target)) return false;
  host::Resolved entry;
  // A name that does not resolve, or has no last component, gives false here rather than a fatal
  // error.
  if (Failed(ResolveName(disk, target, entry, "OpenFile")) || entry.name.empty()) return false;
  output.host = &Tables::HostOf(disk);
  return !Failed(output.host->OpenOutputFile(entry, append, output.handle));
}

// Resetting the handle to -1 makes a second close do nothing.
void CloseCommandOutput(CommandOutput& output) {
  if (output.host != nullptr && output.handle >= 0) output.host->CloseHostFile(output.handle);
  output.handle = -1;
}

FileIdentity IdentityOfCommandOutput(const CommandOutput& output) {
  FileIdentity found;
  if (output.host == nullptr || output.handle < 0 || Failed(output.host->IdentifyHostFile(output.handle, found)))
    return FileIdentity();
  return found;
}

// Needs an opened output, since the host is used unchecked.
void WriteCommandOutput(CommandOutput& output, std::string_view bytes, bool append, std::string_view where) {
  int64_t at = 0;
  // Appending to a file of 10 bytes starts at offset 10; otherwise writing starts at 0.
  Error error = append ? output.host->HostFileLength(output.handle, at) : Error::kNone;
  size_t put = 0;
  if (!Failed(error)) error = WriteWhole(*output.host, output.handle, at, bytes.data(), bytes.size(), put);
  CloseCommandOutput(output);
  if (Failed(error)) FatalError(error, where);
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, CommandOutput& output,
               const CommandOutput& screen, std::string_view name) {
  int status = 0;
  Error error = ProcessOfRun().RunProgram(program, arguments, output.handle, screen.handle, status);
  CloseCommandOutput(output);
  if (Failed(error)) Fail(error, "RunProgram", name);
  return status;
}

}  // namespace rost
