// The commands of a batch: the run's arguments, the programs it finds and starts,
// and the files that a command's standard output is redirected to. Also the
// night command's (rostnight), which starts rostgen and runbat as programs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "identity.h"

namespace rost::host {
class HostFile;
}  // namespace rost::host

namespace rost::runbat {

// The arguments of the run, without the program name.
const std::vector<std::string>& CommandArguments();
// The host directory that holds the running program.
std::string ProgramDirectory();
// The host path of a program found by its name alone, ignoring letter case: first
// in the host directory `extraDir`, then in each directory on PATH; empty when none.
std::string FindProgram(std::string_view name, const std::string& extraDir);
// True while the host path names a program that the run may start.
bool IsProgram(const std::string& hostPath);
// The file that a command's standard output is redirected to, while it is open.
struct CommandOutput {
  host::FileServices* host = nullptr;    // the run's file services, which write to it
  std::shared_ptr<host::HostFile> file;  // null when not open
};
// Opens it: a new file in an existing directory, or an existing ordinary file with
// write permission, emptied unless `append`; a symbolic link only when it is the
// run's own or the directory owner's (host/host.h, OpenOutputFile). Never a
// directory, a device or a pipe, which would hang or scatter the output. False
// when the output may not go to `target`.
bool OpenCommandOutput(Disk& disk, std::string_view target, bool append, CommandOutput& output);
// Writes `bytes` to it (at its end with `append`) and closes it. A failure ends the
// run through the fatal error report, as an error in `where`.
void WriteCommandOutput(CommandOutput& output, std::string_view bytes, bool append, std::string_view where);
// Closes it, when it is open.
void CloseCommandOutput(CommandOutput& output);
// The file it is open on; Missing when it is not open.
FileIdentity IdentityOfCommandOutput(const CommandOutput& output);
// Starts the host program `program` with `arguments`, its standard output going to
// `output` when that is open, waits for it, closes `output`, and gives the exit
// status. When `screen` is open, the program's standard error and its direct
// screen output go there (it runs without the controlling terminal); it stays
// open. A program that cannot be started ends the run as an error in
// "RunProgram `name`".
int RunProgram(const std::string& program, const std::vector<std::string>& arguments, CommandOutput& output,
               const CommandOutput& screen, std::string_view name);

}  // namespace rost::runbat
