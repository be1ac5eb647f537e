// Runs a whole tool in a forked child of the fuzzer, in a fresh temporary
// directory mapped as drive C:, as a user meets it: its standard output and
// direct screen output caught, its exit status taken. The tools end their
// process; the child's coverage is passed back to the fuzzer before it goes, so
// the fuzzer learns from the tool's paths as if it had run them itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rost::fuzz {

// A fresh directory that is the root of drive C: for the child runs; removed with it.
class FuzzDrive {
 public:
  FuzzDrive();
  ~FuzzDrive();
  FuzzDrive(const FuzzDrive&) = delete;
  FuzzDrive& operator=(const FuzzDrive&) = delete;

  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& bytes) const;  // makes directories
  bool Exists(const std::string& relative) const;
  std::string Read(const std::string& relative) const;  // empty when missing
  // The names in a directory below the root, in byte order.
  std::vector<std::string> List(const std::string& relative) const;

 private:
  std::string root_;
};

struct ChildResult {
  int status = -1;
  std::string out;     // standard output
  std::string screen;  // direct screen output (standard error: the child has no terminal)
};

struct ChildOptions {
  std::string cwd;            // relative to the drive's root
  long fileSizeLimit = -1;    // bytes per file, as a full disk would stop the writes; -1 for none
  std::string fault;          // ROST_FAULT for the host layer's fault seam; empty for none
};

// A host operation that fails, from two bytes of the input, as ROST_FAULT gives it
// (common/host/fault.cpp): which kind, which one of that kind, and how it fails.
std::string FaultFromBytes(uint8_t how, uint8_t which);

using ToolMain = int (*)(int, char**);

// Runs the tool's main with the arguments. A child that a sanitizer stops, that
// hangs or that dies by a signal is a finding: its report is shown and the fuzzer
// process aborts.
ChildResult RunInChild(ToolMain toolMain, const std::string& program, const std::vector<std::string>& args,
                       const FuzzDrive& drive, const ChildOptions& options = {});

// Shows what went wrong with the input and aborts, which makes the input a finding.
[[noreturn]] void Finding(const std::string& what, const ChildResult& result);

}  // namespace rost::fuzz
