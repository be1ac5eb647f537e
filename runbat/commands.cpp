// The commands of a batch: the run's arguments, the programs it finds and starts,
// and the files that a command's standard output is redirected to.
#include "commands.h"

#include "dospath.h"
#include "host/host.h"
#include "text.h"

namespace rost::runbat {

// This hands out a reference, so ReadCommandLine copies the list before it erases --keep-going
// from it.
const std::vector<std::string>& CommandArguments() { return ProcessOfRun().Arguments(); }

std::string ProgramDirectory() { return ProcessOfRun().ProgramDirectory(); }

std::string FindProgram(std::string_view name, const std::string& extraDir) {
  return ProcessOfRun().FindProgram(Text(name), extraDir);
}

// FindProgramFile asks this before it reuses a remembered path, so a program that has gone since
// is looked up again.
bool IsProgram(const std::string& hostPath) { return ProcessOfRun().IsProgram(hostPath); }

bool OpenCommandOutput(Disk& disk, std::string_view target, bool append, CommandOutput& output) {
  if (target.empty() || HasWildcard(target)) return false;
  host::Resolved entry;
  if (Failed(HostEntryOf(disk, target, entry, "OpenFile")) || entry.name.empty()) return false;
  output.host = &HostOf(disk);
  std::unique_ptr<host::HostFile> file;
  if (Failed(output.host->OpenOutputFile(entry, append, file))) return false;
  // Set only once the open has succeeded: after a false return a fresh `output` still has a null
  // file and counts as not open.
  output.file = std::move(file);
  return true;
}

void CloseCommandOutput(CommandOutput& output) {
  if (output.file) output.file->Close();
  // The reset makes a second close do nothing.
  output.file.reset();
}

FileIdentity IdentityOfCommandOutput(const CommandOutput& output) {
  FileIdentity found;
  // The file is tested first because `host` is null in an output that was never opened.
  if (!output.file || Failed(output.host->IdentifyHostFile(output.file->Handle(), found))) return FileIdentity();
  return found;
}

// The output must be open, as `file` is used unchecked; RunEcho gets here only after
// OpenCommandOutput returned true.
void WriteCommandOutput(CommandOutput& output, std::string_view bytes, bool append, std::string_view where) {
  int64_t at = 0;
  int handle = output.file->Handle();
  // Without `append` writing starts at 0; with it, a file of 120 bytes is written from offset 120.
  Error error = append ? output.host->HostFileLength(handle, at) : Error::kNone;
  size_t put = 0;
  if (!Failed(error)) error = output.host->WriteHostFile(handle, at, bytes.data(), bytes.size(), put);
  // What the disk did not take is a full disk.
  if (!Failed(error) && put < bytes.size()) error = Error::kDiskFull;
  CloseCommandOutput(output);
  if (Failed(error)) FatalError(error, where);
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, CommandOutput& output,
               const CommandOutput& screen, std::string_view name) {
  int status = 0;
  Error error = ProcessOfRun().RunProgram(program, arguments, output.file.get(), screen.file.get(), status);
  // Closed before the error is looked at, so a failed start leaves no open output behind.
  CloseCommandOutput(output);
  if (Failed(error)) FatalError(error, Concat({"RunProgram ", name}));
  return status;
}

}  // namespace rost::runbat
