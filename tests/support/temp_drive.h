// A fresh temporary directory for a test to work in: the root of drive C: for the
// programs run in it, a directory below a drive's root for unit tests, or scratch
// space outside every drive. Removed with everything in it at the end.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace rost::testing {

class TempDrive {
 public:
  // In the host's temporary directory (TMPDIR, which may be in memory).
  TempDrive();
  // Below `parent`, named `stem` and a dash and six random letters and digits.
  TempDrive(const std::string& parent, const std::string& stem);
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& Root() const { return root_; }
  // The host directory that runs get as the root of drive C:: the drive's root, or
  // another one (such as "/", the whole host) given here.
  const std::string& MappedRoot() const { return mappedRoot_.empty() ? root_ : mappedRoot_; }
  void SetMappedRoot(const std::string& hostDir) { mappedRoot_ = hostDir; }
  // Host path of a path relative to the root ("LISTS/SALES.LST"); the root itself for "".
  std::string Host(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& bytes) const;  // makes directories
  std::string Read(const std::string& relative) const;                       // empty when missing
  bool Exists(const std::string& relative) const;                            // also a link or a fifo
  void MakeDirectory(const std::string& relative) const;
  void MakeReadOnly(const std::string& relative) const;
  // The names in a directory below the root, in byte order.
  std::vector<std::string> List(const std::string& relative) const;
  // Every file below the root (relative path to its bytes), to show nothing changed.
  std::map<std::string, std::string> Snapshot() const;

 private:
  std::string root_;
  std::string mappedRoot_;
  pid_t owner_;  // a forked child that ends through exit() must not remove the parent's drive
};

// The bytes of a host file; empty when it is missing.
std::string ReadWholeFile(const std::string& hostPath);

}  // namespace rost::testing
