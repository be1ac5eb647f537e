// Running the built programs (build/bin) as a user meets them, in a temporary
// drive (support/temp_drive.h, support/child_run.h), and the small texts their
// tests compare with.
#pragma once

#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/temp_drive.h"

namespace rost::testing {

// Runs build/bin/<program> with the arguments; DOS_DRIVE_C is the drive's mapped root.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const TempDrive& drive,
                  const RunOptions& options = {});

std::string ProgramPath(const std::string& program);

// For death tests: leaves the controlling terminal, so the screen output goes to standard error.
void DetachFromTerminal();

// "a\nb\n" becomes "a\r\nb\r\n": expected texts read better with plain line ends.
std::string Crlf(const std::string& text);

}  // namespace rost::testing
