// A whole rostrim run on a member file and an include file made from the input,
// in a temporary drive. On success the rewritten member file must hold exactly the
// header block and one line per address line of the inputs (fewer only by /ND
// repeats) in sorted key order, the old member file must be the backup, and no work
// file may be left. On failure (a line too long, a full disk acted out by a file
// size limit, or a host operation made to fail through the host layer's fault
// seam) the member file must never be lost: it is byte for byte under its name, or
// under the backup name with the complete rewritten file beside it as rostrim.tmp,
// or already in place when only the clean-up failed; and the next clean run must
// succeed. An input file with data after its end-of-file mark or with a line
// that holds an LF is refused before anything is touched: the run's standard
// output ends with the refusal, and the member file, the backup and the include
// file are as they were, with no work file left.
//
// Input: a flag byte, a byte for the disk size (or the stretch of the first
// line), two bytes that choose a failing
// host operation (FaultFromBytes), then the member file's bytes
// (after lines that fill the closed-list probe window, when a flag says so),
// optionally followed by kIncludeMarker and the include file's bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_run.h"
#include "rostrim.h"
#include "support/sort_memory.h"

namespace {

// Small inputs form several runs and merge in passes.
void RostrimInSmallMemory(rost::host::Process& process, rost::host::FileServices& files, int argc, char** argv) {
  rost::rostrim::RunRostrim(process, files, argc, argv, rost::testing::kSmallSortMemory);
}

using rost::fuzz::Finding;
using rost::fuzz::RunInChild;
using rost::testing::RunOptions;
using rost::testing::RunResult;
using rost::testing::TempDrive;

constexpr std::string_view kIncludeMarker = "\n#INCLUDE#\n";
constexpr uint8_t kRemoveRepeats = 1;
constexpr uint8_t kWithInclude = 2;
constexpr uint8_t kOldBackup = 4;
constexpr uint8_t kDiskLimit = 8;
constexpr uint8_t kRelativeNames = 16;
constexpr uint8_t kPastProbeWindow = 32;
constexpr uint8_t kInjectFault = 64;
constexpr uint8_t kStaleWorkFiles = 128;
constexpr size_t kHeaderBytes = 4;
// Without the disk limit, the disk size byte lengthens the first line to about the
// longest text, a little below or above it.
constexpr size_t kStretchBelow = 128;

constexpr size_t kMaxText = 32750;
constexpr size_t kProbeLength = 16384;
// Lines without an address that push the input past the closed-list probe window.
constexpr std::string_view kFillerLine = "x\r\n";
constexpr size_t kKeyWidth = 126;
constexpr std::string_view kBanner = "Tamsek's ORVA List Server Optimizer version 20040705";

char Lower(char c) {
  static const std::string_view upper = "\x80\x8e\x8f\x90\x99\x9a\xa5";
  static const std::string_view lower = "\x87\x84\x86\x82\x94\x81\xa4";
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  size_t k = upper.find(c);
  return k == std::string_view::npos ? c : lower[k];
}

char Upper(char c) {
  static const std::string_view upper = "\x80\x8e\x8f\x90\x99\x9a\xa5";
  static const std::string_view lower = "\x87\x84\x86\x82\x94\x81\xa4";
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  size_t k = lower.find(c);
  return k == std::string_view::npos ? c : upper[k];
}

// A line is UTF-8 when its bytes of 128 and above all decode, at least one, as
// sequences that are the shortest form of a code point that is no surrogate and
// not beyond U+10FFFF. Decoded here by value, not by the ranges of the bytes.
bool IsUtf8(std::string_view line) {
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  bool sequenceSeen = false;
  for (size_t k = 0; k < line.size();) {
    unsigned char lead = static_cast<unsigned char>(line[k]);
    if (lead < 0x80) {
      ++k;
      continue;
    }
    size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || k + length > line.size()) return false;
    uint32_t point = lead & (0x7F >> length);
    for (size_t j = 1; j < length; ++j) {
      unsigned char next = static_cast<unsigned char>(line[k + j]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    sequenceSeen = true;
    k += length;
  }
  return sequenceSeen;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string UpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = Upper(c);
  return result;
}

std::string Trim(std::string_view text) {
  size_t from = text.find_first_not_of(' ');
  if (from == std::string_view::npos) return "";
  return std::string(text.substr(from, text.find_last_not_of(' ') + 1 - from));
}

// Lines by the line rules: CR ends a line (an LF right after it goes with it),
// the first Ctrl-Z ends the data.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t stop = std::min(bytes.size(), bytes.find('\x1a'));
  size_t k = 0;
  while (k < stop) {
    size_t cr = bytes.find('\r', k);
    if (cr == std::string::npos || cr >= stop) cr = stop;
    lines.push_back(bytes.substr(k, cr - k));
    k = cr + 1;
    if (k < stop && bytes[k] == '\n') ++k;
  }
  return lines;
}

std::string DataAfterMarkRefusal(const std::string& name) {
  return "* Error: \"" + name + "\" holds data after an end-of-file mark (Ctrl-Z).\r\n";
}

std::string LineFeedRefusal(const std::string& name) {
  return "* Error: The lines of \"" + name +
         "\" must end in CR LF; convert it first, for example with unix2dos (Debian package dos2unix).\r\n";
}

// A line is looked at before it is read, as far as the longest text and one byte more.
bool HoldsLineFeed(const std::string& line) { return line.substr(0, kMaxText + 1).find('\n') != std::string::npos; }

bool HoldsDataAfterMark(const std::string& bytes) {
  size_t mark = bytes.find('\x1a');
  return mark != std::string::npos && bytes.find_first_not_of('\x1a', mark) != std::string::npos;
}

// How the scan stops before its end, if it does, in the order in which it reads.
struct Stop {
  bool textTooLong = false;  // error 15: a line beyond the longest text
  std::string refusal;       // the refusal line of an input file
  bool restarted = false;    // a line CLOSED past the probe window started the scan again
  bool Stopped() const { return textTooLong || !refusal.empty(); }
};

// One pass over the member file's lines; false when it ends at a line CLOSED that
// makes the list a closed one after all.
bool ScanMemberPass(const std::vector<std::string>& lines, bool closedList, const std::string& name, Stop& stop) {
  // The header block may be of any length: what memory does not hold of it waits in
  // the sort index.
  for (const std::string& line : lines) {
    if (HoldsLineFeed(line)) {
      stop.refusal = LineFeedRefusal(name);
      return true;
    }
    if (line.size() > kMaxText) {
      stop.textTooLong = true;
      return true;
    }
    if (!closedList && line == "CLOSED") return false;
  }
  return true;
}

Stop ScanStop(const std::string& member, const std::string& include, bool withInclude,
              const std::string& memberName, const std::string& includeName) {
  Stop stop;
  std::vector<std::string> lines = Lines(member);
  bool probed = member.substr(0, kProbeLength).find("CLOSED") != std::string::npos;
  if (!ScanMemberPass(lines, probed, memberName, stop)) {
    stop.restarted = true;
    ScanMemberPass(lines, true, memberName, stop);
  }
  if (stop.Stopped()) return stop;
  if (HoldsDataAfterMark(member)) {
    stop.refusal = DataAfterMarkRefusal(memberName);
    return stop;
  }
  if (!withInclude) return stop;
  for (const std::string& line : Lines(include)) {
    if (HoldsLineFeed(line)) {
      stop.refusal = LineFeedRefusal(includeName);
      return stop;
    }
    if (line.size() > kMaxText) {
      stop.textTooLong = true;
      return stop;
    }
  }
  if (HoldsDataAfterMark(include)) stop.refusal = DataAfterMarkRefusal(includeName);
  return stop;
}

// What a run must give, worked out from the line kinds of the member file.
struct Expected {
  bool textTooLong = false;  // error 15: a line beyond the longest text
  std::string refused;       // standard output of a run that refuses an input file; empty if none
  bool closedList = false;
  std::string headerBlock;
  std::vector<std::string> keys;
  bool plusMode = false;
  int lineCount = 0;
  std::string memberFile;    // the rewritten member file
  std::string progress;      // standard output of a successful run
};

void TakeAddressLine(Expected& e, const std::string& line) {
  std::string address = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
  if (!address.empty() && address[0] == '+') e.plusMode = true;
  size_t at = address.find('@');
  if (at == std::string::npos) return;
  // A UTF-8 line keeps every character of several bytes as it stands.
  bool utf8 = IsUtf8(address);
  std::string key;
  for (char c : address.substr(at + 1)) key += utf8 ? LowerAscii(c) : Lower(c);
  key += '@';
  key += address.substr(0, at);
  e.keys.push_back(key);
}

Expected Work(const std::string& member, const std::string& include, bool withInclude, bool removeRepeats,
              const std::string& memberArgument, const std::string& includeArgument) {
  Expected e;
  std::vector<std::string> memberLines = Lines(member);
  std::vector<std::string> includeLines = withInclude ? Lines(include) : std::vector<std::string>();
  Stop stop = ScanStop(member, include, withInclude, memberArgument, includeArgument);
  e.textTooLong = stop.textTooLong;
  e.closedList = member.substr(0, kProbeLength).find("CLOSED") != std::string::npos ||
                 std::find(memberLines.begin(), memberLines.end(), "CLOSED") != memberLines.end();
  bool headerEnded = false;
  for (const std::string& line : memberLines) {
    ++e.lineCount;
    if (UpperText(line.substr(0, 12)) == "+ERRORS-TO:=") {
      e.headerBlock += line + "\r\n";
    } else if (e.closedList && !headerEnded) {
      e.headerBlock += line + "\r\n";
      if (UpperText(line) == "CLOSED") headerEnded = true;
    } else {
      TakeAddressLine(e, line);
    }
  }
  for (const std::string& line : includeLines) {
    ++e.lineCount;
    TakeAddressLine(e, line);
  }

  size_t width = kKeyWidth;
  for (const std::string& key : e.keys) width = std::max(width, key.size());
  std::vector<std::string> records;
  for (const std::string& key : e.keys) records.push_back(key + std::string(width - key.size(), ' '));
  std::sort(records.begin(), records.end());
  if (removeRepeats) records.erase(std::unique(records.begin(), records.end()), records.end());
  e.memberFile = e.headerBlock;
  for (const std::string& record : records) {
    size_t at = record.rfind('@');
    if (e.plusMode && !(at + 1 < record.size() && record[at + 1] == '+')) e.memberFile += ' ';
    e.memberFile += Trim(std::string_view(record).substr(at + 1)) + "@" + Trim(std::string_view(record).substr(0, at));
    e.memberFile += "\r\n";
  }
  e.progress = "\r\n" + std::string(kBanner) + "\r\n* Reading input file: " + memberArgument + "\r\n";
  if (!stop.refusal.empty()) {
    bool closedShown = member.substr(0, kProbeLength).find("CLOSED") != std::string::npos || stop.restarted;
    e.refused = e.progress + (closedShown ? "* Closed list found - not sorting top of file\r\n" : "") + stop.refusal;
  }
  if (e.closedList) e.progress += "* Closed list found - not sorting top of file\r\n";
  e.progress += "* " + std::to_string(e.lineCount) + " Addresses, Sorting, Writing, Done.\r\n";
  return e;
}

struct Setup {
  bool removeRepeats, withInclude, oldBackup, relative;
  std::string member, include;
  std::string workDir;  // where the work files lie, relative to the drive's root
  std::vector<std::string> args;
  RunOptions options;
};

void CheckSuccess(const Setup& s, const Expected& e, const TempDrive& drive, const RunResult& result) {
  if (result.status != 0) Finding("exit status is not 0", result);
  if (!result.screen.empty()) Finding("screen output on a successful run", result);
  if (result.out != e.progress) Finding("standard output differs: expected\n" + e.progress, result);
  if (drive.Read("LISTS/SALES.LST") != e.memberFile)
    Finding("rewritten member file differs: expected\n" + e.memberFile + "\ngot\n" + drive.Read("LISTS/SALES.LST"),
            result);
  if (drive.Read("LISTS/SALES.bak") != s.member) Finding("backup is not the old member file", result);
  if (s.withInclude && drive.Read("LISTS/ADD.LST") != s.include) Finding("include file changed", result);
  if (drive.Exists(s.workDir + "rostrim.ndx") || drive.Exists(s.workDir + "rostrim.tmp"))
    Finding("a work file is left", result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return -1;
  Setup s;
  uint8_t flags = data[0];
  s.removeRepeats = flags & kRemoveRepeats;
  s.withInclude = flags & kWithInclude;
  s.oldBackup = flags & kOldBackup;
  s.relative = flags & kRelativeNames;
  if (flags & kDiskLimit) s.options.fileSizeLimit = 64 + 40L * data[1];
  size_t stretch = (flags & kDiskLimit) || data[1] == 0 ? 0 : kMaxText - kStretchBelow + data[1];
  if (flags & kInjectFault) s.options.fault = rost::fuzz::FaultFromBytes(data[2], data[3]);
  std::string rest(reinterpret_cast<const char*>(data) + kHeaderBytes, size - kHeaderBytes);
  size_t marker = rest.find(kIncludeMarker);
  s.member = rest.substr(0, marker);
  s.member = std::string(stretch, 'a') + s.member;
  if (flags & kPastProbeWindow) {
    std::string filler;
    while (filler.size() < kProbeLength) filler += kFillerLine;
    s.member = filler + s.member;
  }
  if (marker != std::string::npos) s.include = rest.substr(marker + kIncludeMarker.size());

  if (s.removeRepeats) s.args.push_back("/ND");
  std::string memberArgument = s.relative ? "SALES.LST" : "C:\\LISTS\\SALES.LST";
  std::string includeArgument = s.relative ? "ADD.LST" : "C:\\LISTS\\ADD.LST";
  s.args.push_back(memberArgument);
  if (s.withInclude) s.args.push_back(includeArgument);
  s.options.cwd = s.relative ? "LISTS" : "";
  s.workDir = s.relative ? "LISTS/" : "";
  Expected e = Work(s.member, s.include, s.withInclude, s.removeRepeats, memberArgument, includeArgument);

  TempDrive drive;
  drive.Write("LISTS/SALES.LST", s.member);
  if (s.withInclude) drive.Write("LISTS/ADD.LST", s.include);
  if (s.oldBackup) drive.Write("LISTS/SALES.bak", "an old backup\r\n");
  if (flags & kStaleWorkFiles) {
    drive.Write(s.workDir + "rostrim.ndx", "a stale sort index\r\n");
    drive.Write(s.workDir + "rostrim.tmp", "a stale work file\r\n");
  }

  RunResult result = RunInChild(RostrimInSmallMemory, "rostrim", s.args, drive, s.options);
  if (result.status == 0) {
    if (e.textTooLong) Finding("a text too long was taken", result);
    if (!e.refused.empty()) Finding("a list that must be refused was taken", result);
    CheckSuccess(s, e, drive, result);
    return 0;
  }
  if (result.status != 1) Finding("exit status is neither 0 nor 1", result);
  bool clean = s.options.fileSizeLimit < 0 && s.options.fault.empty();
  if (!e.textTooLong && e.refused.empty() && clean) Finding("a clean run failed", result);
  if (!e.refused.empty() && clean) {
    if (result.out != e.refused) Finding("standard output of a refused run differs: expected\n" + e.refused, result);
    if (!result.screen.empty()) Finding("screen output on a refused run", result);
    if (drive.Exists(s.workDir + "rostrim.ndx") || drive.Exists(s.workDir + "rostrim.tmp"))
      Finding("a work file is left by a refused run", result);
  }
  if (!e.refused.empty() && drive.Exists("LISTS/SALES.bak") != s.oldBackup)
    Finding("a refused run changed the backup", result);
  // A fatal error report on the screen, or a refusal as the last line of standard output.
  std::string out = result.out;
  if (result.screen.empty()) {
    size_t last = out.rfind("\r\n", out.size() >= 2 ? out.size() - 3 : 0);
    last = last == std::string::npos ? 0 : last + 2;
    std::string refusal = out.substr(last);
    if (refusal.rfind("* Error: ", 0) != 0 && refusal.rfind("*Error: ", 0) != 0)
      Finding("a failure without its fatal error report or a refusal", result);
    out.erase(last);
  } else if (result.screen.rfind("\r\nError ", 0) != 0) {
    Finding("a failure without its fatal error report", result);
  } else if (e.textTooLong && clean && result.screen.rfind("\r\nError 15 in ", 0) != 0) {
    Finding("a text too long ended the run with another error than 15", result);
  }
  // Even ", Done." may be out when the line end after it cannot be written. A run
  // that refuses an input file may fail while it prints the refusal.
  if (!e.refused.empty()) {
    if (e.refused.compare(0, out.size(), out) != 0)
      Finding("standard output of a failed run is not the start of the refusal", result);
  } else if (e.progress.compare(0, out.size(), out) != 0 || out.size() >= e.progress.size()) {
    Finding("standard output of a failed run is not the start of the progress line", result);
  }

  // Where the member file may be after a failure: untouched; under the backup name
  // with the complete rewritten file as rostrim.tmp (failed between the renames);
  // or already replaced (failed while cleaning up).
  std::string backup = drive.Read("LISTS/SALES.bak");
  bool memberKept = drive.Exists("LISTS/SALES.LST") && drive.Read("LISTS/SALES.LST") == s.member;
  bool memberInBackup = !drive.Exists("LISTS/SALES.LST") && backup == s.member &&
                        drive.Exists(s.workDir + "rostrim.tmp") && drive.Read(s.workDir + "rostrim.tmp") == e.memberFile;
  bool memberReplaced = drive.Read("LISTS/SALES.LST") == e.memberFile && backup == s.member;
  if (!memberKept && !memberInBackup && !memberReplaced) Finding("the member file is lost", result);
  if (s.withInclude && drive.Read("LISTS/ADD.LST") != s.include) Finding("include file changed", result);
  if (!e.refused.empty() && !memberKept) Finding("a refused run touched the member file", result);
  if (e.textTooLong || !e.refused.empty() || !memberKept) return 0;

  // The next clean run mends everything.
  s.options.fileSizeLimit = -1;
  s.options.fault.clear();
  RunResult next = RunInChild(RostrimInSmallMemory, "rostrim", s.args, drive, s.options);
  CheckSuccess(s, e, drive, next);
  return 0;
}
