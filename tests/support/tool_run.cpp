/*
 * Starts built programs by name, waits for their results, and prepares terminal state and expected
 * texts for tests.
 */
#include "support/tool_run.h"

#include <unistd.h>

namespace rost::testing {

std::string ProgramPath(const std::string& program) { return std::string(ROST_BIN_DIR) + "/" + program; }

RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const TempDrive& drive,
                  const RunOptions& options) {
  return ChildRun(ProgramPath(program), args, drive, options).Finish();
}

void DetachFromTerminal() { setsid(); }

std::string Crlf(const std::string& text) {
  std::string result;
  for (char c : text) {
    // Every "\n" gains a "\r", so text already holding "\r\n" would become "\r\r\n".
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

}  // namespace rost::testing
