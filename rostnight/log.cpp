// rostrim.log as the night command writes and reads it: its own lines appended
// like a batch file's "echo >>", and the lines the programs wrote read back by
// their byte positions, through the one descriptor held since the night began.
#include <algorithm>
#include <ctime>

#include "rostnight.h"

namespace rost::rostnight {

namespace {

constexpr size_t kReadBlock = 65536;

[[noreturn]] void RefuseLog() { Refuse(Concat({"* Error: The log file cannot be written (", kLogName, ")"})); }

}  // namespace

runbat::CommandOutput OpenLogForAppending(NightState& night) {
  runbat::CommandOutput output;
  if (!runbat::OpenCommandOutput(night.disk, kLogName, true, output)) RefuseLog();
  return output;
}

void HoldLog(NightState& night) {
  night.screen = OpenLogForAppending(night);
  // What is read back must be the log the programs' output goes to, not whatever
  // took its name between the two opens.
  night.log = OpenFile(night.disk, kLogName, OpenMode::RawBytes);
  if (!SameInode(IdentityOf(night.log), runbat::IdentityOfCommandOutput(night.screen))) RefuseLog();
}

void AppendToLog(NightState& night, const std::vector<Text>& lines) {
  std::string bytes;
  for (const Text& line : lines) bytes += line + "\r\n";
  runbat::CommandOutput output = OpenLogForAppending(night);
  runbat::WriteCommandOutput(output, bytes, true, Concat({"WriteText ", kLogName}));
}

int64_t LogLength(NightState& night) { return IdentityOf(night.log).size; }

void ReadLogLines(NightState& night, int64_t from, int64_t to, const std::function<void(const Text&)>& take) {
  std::string block(kReadBlock, '\0');
  Text line;
  for (int64_t at = from; at < to;) {
    size_t got = ReadBlockAt(night.log, at, block.data(), std::min<int64_t>(kReadBlock, to - at));
    if (got == 0) break;  // the log was cut meanwhile
    at += static_cast<int64_t>(got);
    for (std::string_view rest(block.data(), got); !rest.empty();) {
      size_t end = rest.find('\n');
      std::string_view piece = rest.substr(0, end);
      line.append(piece.substr(0, kMaxTextLength - std::min<size_t>(line.size(), kMaxTextLength)));
      if (end == std::string_view::npos) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      take(line);
      line.clear();
      rest.remove_prefix(end + 1);
    }
  }
  if (!line.empty()) take(line);
}

Text TimeNow() {
  std::time_t now = std::time(nullptr);
  char text[64];
  const std::tm* local = std::localtime(&now);
  if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", local) == 0) return "?";
  return text;
}

}  // namespace rost::rostnight
