// Runs a program, or a tool's main in a forked copy of this process, as a user
// meets it: in a temporary drive mapped as drive C:, with standard output, the
// direct screen output (standard error, since the child has no controlling
// terminal) and the exit status caught.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_drive.h"

namespace rost::testing {

struct RunResult {
  int status = -1;     // exit status; 128 + signal number when killed
  int signal = 0;      // the signal that ended the run; 0 when it exited
  std::string out;     // standard output
  std::string screen;  // direct screen output
};

struct RunOptions {
  std::string cwd;                                         // relative to the drive root
  std::vector<std::pair<std::string, std::string>> env;   // extra variables (DOS_DRIVE_D, ...)
  std::string stdinBytes;                                  // none: standard input is /dev/null
  long fileSizeLimit = -1;                                 // bytes, like ulimit -f; -1 for none
  std::string fault;                                       // ROST_FAULT; empty for none
  bool mapDriveC = true;                                   // false: no DOS_DRIVE_C at all
  bool journal = false;  // JOURNAL_STREAM names standard output, as the service manager sets it
  // Run as this user and group (only as root); -1: as this process.
  int uid = -1, gid = -1;
};

using ToolMain = std::function<int(int, char**)>;

// A started run. Its environment is ours without any DOS_DRIVE_* or ROST_FAULT*
// variable, with DOS_DRIVE_C at the drive's mapped root (unless mapDriveC is off),
// the fault and the run's own variables; SIGPIPE, SIGXFSZ and SIGXCPU have the
// host's default handling, whatever this process has. Runs may start from several
// threads at once.
class ChildRun {
 public:
  // Runs the program at a host path.
  ChildRun(const std::string& programPath, const std::vector<std::string>& args, const TempDrive& drive,
           const RunOptions& options = {});
  // Runs toolMain in a forked copy of this process, under the name `program`; the
  // child ends through exit() with what it returns.
  ChildRun(const ToolMain& toolMain, const std::string& program, const std::vector<std::string>& args,
           const TempDrive& drive, const RunOptions& options = {});
  ~ChildRun();  // kills a run still going
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Waits until the run stops itself (a "stop" fault) or ends; true when stopped.
  bool WaitStopped();
  void Continue();
  void Kill();
  // Sends a signal, which a stopped run takes when it continues.
  void Send(int signalNumber);
  // Waits for the end of the run.
  RunResult Finish();

 private:
  void Start(const ToolMain* toolMain, const std::string& program, const std::vector<std::string>& args,
             const TempDrive& drive, const RunOptions& options);
  void Spawn(const std::string& program, const std::vector<char*>& argv, const std::vector<char*>& env,
             const std::string& inPath, const std::string& cwd);

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string inPath_, outPath_, screenPath_;
};

}  // namespace rost::testing
