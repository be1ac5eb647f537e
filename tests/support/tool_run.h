// Running the built programs as a user meets them: in a fresh temporary directory
// mapped as drive C:, with standard output, the direct screen output (standard
// error, since the child has no controlling terminal) and the exit status caught.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rost::testing {

// A fresh temporary directory that is the root of drive C: for the programs run in it.
class TempDrive {
 public:
  TempDrive();
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& Root() const { return root_; }
  // The host directory that runs get as the root of drive C:: the drive's root, or
  // another one (such as "/", the whole host) given here.
  const std::string& MappedRoot() const { return mappedRoot_.empty() ? root_ : mappedRoot_; }
  void SetMappedRoot(const std::string& hostDir) { mappedRoot_ = hostDir; }
  // Host path of a path relative to the root ("LISTS/SALES.LST").
  std::string Host(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& bytes) const;  // makes directories
  std::string Read(const std::string& relative) const;                       // empty when missing
  bool Exists(const std::string& relative) const;
  void MakeDirectory(const std::string& relative) const;
  void MakeReadOnly(const std::string& relative) const;
  // Every file below the root (relative path to its bytes), to show nothing changed.
  std::map<std::string, std::string> Snapshot() const;

 private:
  std::string root_;
  std::string mappedRoot_;
};

struct RunResult {
  int status = -1;     // exit status; 128 + signal number when killed
  std::string out;     // standard output
  std::string screen;  // direct screen output
};

struct RunOptions {
  std::string cwd;                                         // relative to the drive root
  std::vector<std::pair<std::string, std::string>> env;   // extra variables (DOS_DRIVE_D, ...)
  std::string stdinBytes;
  long fileSizeLimit = -1;                                 // bytes, like ulimit -f; -1 for none
  bool mapDriveC = true;                                   // false: no DOS_DRIVE_C at all
};

// Runs build/bin/<program> with the arguments; DOS_DRIVE_C is the drive's mapped root.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const TempDrive& drive,
                  const RunOptions& options = {});

std::string ProgramPath(const std::string& program);

// The bytes of a host file; empty when it is missing.
std::string ReadWholeFile(const std::string& hostPath);

// For death tests: leaves the controlling terminal, so the screen output goes to standard error.
void DetachFromTerminal();

// "a\nb\n" becomes "a\r\nb\r\n": expected texts read better with plain line ends.
std::string Crlf(const std::string& text);

}  // namespace rost::testing
