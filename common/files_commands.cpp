// The commands of a batch: the run's arguments, the programs it finds and starts,
// and the files that a command's standard output is redirected to.
#include "files_table.h"

#include "dospath.h"

namespace rost {

using namespace file_table;

const std::vector<std::string>& CommandArguments() { return host::Current().Arguments(); }

std::string ProgramDirectory() { return host::Current().ProgramDirectory(); }

std::string FindProgram(std::string_view name, const std::string& extraDir) {
  return host::Current().FindProgram(Text(name), extraDir);
}

bool OpenCommandOutput(std::string_view target, bool append, CommandOutput& output) {
  if (target.empty() || HasWildcard(target)) return false;
  host::Resolved entry;
  if (Failed(ResolveName(target, entry, "OpenFile")) || entry.name.empty()) return false;
  return !Failed(host::Current().OpenOutputFile(entry, append, output.handle));
}

void WriteCommandOutput(CommandOutput& output, std::string_view bytes, bool append, std::string_view where) {
  int64_t at = 0;
  Error error = append ? host::Current().HostFileLength(output.handle, at) : Error::kNone;
  size_t put = 0;
  if (!Failed(error)) error = host::Current().WriteHostFile(output.handle, at, bytes.data(), bytes.size(), put);
  if (!Failed(error) && put < bytes.size()) error = Error::kDiskFull;
  host::Current().CloseHostFile(output.handle);
  output.handle = -1;
  if (Failed(error)) FatalError(error, where);
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, CommandOutput& output,
               std::string_view name) {
  int status = 0;
  Error error = host::Current().RunProgram(program, arguments, output.handle, status);
  host::Current().CloseHostFile(output.handle);
  output.handle = -1;
  if (Failed(error)) Fail(error, "RunProgram", name);
  return status;
}

}  // namespace rost
