// Runs a whole tool in a forked child of the fuzzer (support/child_run.h), in a
// fresh temporary drive, as a user meets it. The tools end their process; the
// child's coverage is passed back to the fuzzer before it goes, so the fuzzer
// learns from the tool's paths as if it had run them itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/child_run.h"
#include "support/temp_drive.h"

namespace rost::fuzz {

// A host operation that fails, from two bytes of the input, as ROST_FAULT gives it
// (common/host/fault.cpp): which kind, which one of that kind, and how it fails.
std::string FaultFromBytes(uint8_t how, uint8_t which);

// A tool's steps from the start of its process to its end (RunRostrim, RunRostgen).
using ToolSteps = void (*)(host::Process& process, host::FileServices& files, int argc, char** argv);

// Runs the tool's steps with the arguments on the fault build's host, whose
// process ends the child with the tool's status once its coverage went back. A
// child that a sanitizer stops, that hangs or that dies by a signal is a finding:
// its report is shown and the fuzzer process aborts.
testing::RunResult RunInChild(ToolSteps steps, const std::string& program,
                              const std::vector<std::string>& args, const testing::TempDrive& drive,
                              const testing::RunOptions& options = {});

// Shows what went wrong with the input and aborts, which makes the input a finding.
[[noreturn]] void Finding(const std::string& what, const testing::RunResult& result);

}  // namespace rost::fuzz
