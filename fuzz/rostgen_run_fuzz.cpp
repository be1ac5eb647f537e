// A whole rostgen run on an ORVA.CTL, a mail authority file and list control files
// made from the input, in a temporary drive. ROSTJOBS.BAT, when the run writes it,
// must hold its 19 header lines, one pair of lines per member file reported as
// found, and its 2 trailer lines; and no line in it may read to the command
// interpreter as anything but those: no control bytes, no redirection or pipe
// beyond the fixed " >> rostrim.log", "%" only as "%1" or doubled; and the batch
// runner reads each list line as ROSTRIM with the switch and the member path,
// appending to rostrim.log. No member path in it holds a blank before its end
// or names one of the server's own files (ORVA.CTL, the mail authority file that
// the batch file names, a list control file that one of its LIST lines names
// without a wildcard, ROSTJOBS.BAT or rostrim.log). A run that ends in a fatal
// error (also one from a host operation made to fail through the host layer's
// fault seam) leaves the old batch file as it was (or none) or the whole new one,
// and no run leaves the hidden file the new one is written under.
//
// Input: a flag byte, two bytes that choose a failing host operation
// (FaultFromBytes), then the files ORVA\ORVA.CTL, ORVA\AUTH.TXT, ORVA\L1.CTL,
// ORVA\L2.CTL and ORVA\L3.CTL, separated by kFileMarker (missing ones are not written).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_run.h"
#include "rostgen.h"
#include "runbat.h"

namespace {

using rost::fuzz::Finding;
using rost::fuzz::RunInChild;
using rost::testing::RunOptions;
using rost::testing::RunResult;
using rost::testing::TempDrive;

constexpr std::string_view kFileMarker = "\n#FILE#\n";
constexpr uint8_t kOldBatchFile = 1;
constexpr uint8_t kRelativeArgument = 2;
constexpr uint8_t kInjectFault = 4;
constexpr size_t kHeaderBytes = 3;

const char* const kFiles[] = {"ORVA/ORVA.CTL", "ORVA/AUTH.TXT", "ORVA/L1.CTL", "ORVA/L2.CTL", "ORVA/L3.CTL"};
constexpr std::string_view kBanner = "Tamsek's List Optimizer Batch File Creation Tool version 20040705\r\n";
constexpr std::string_view kAuthorityLine = ":: The following lists were found in ";
constexpr std::string_view kRule = ":: ------------------------------------------------------------------------";
const char* const kHeader[] = {
    "@echo off                          '// write header to batch file",
    ":: This file was created by RostGen 20040705",
    kRule.data(),
    ":: Call this batch file from your AUTOEXEC.BAT or QUIETRUN.BAT file using",
    ":: the following syntax.",
    "::   CALL ROSTJOBS.BAT",
    ":: Or, if you want to automatically remove duplicate entries",
    "::   CALL ROSTJOBS.BAT /ND",
    "::",
    ":: If you call this batch file with the /ND command line switch, duplicate",
    ":: names will be filtered from each list individually.",
    "::",
    ":: If you only want to filter duplicates from selected lists, change the %1",
    ":: parameter below to /ND for the lists you wish to filter.",
    kRule.data(),
    nullptr,  // the line that names the mail authority file
    "::",
    "echo Sorting list server member files.",
    "echo Sorting list server member files. >> rostrim.log",
};
constexpr size_t kHeaderLines = 19;
constexpr std::string_view kListStart = "ROSTRIM %1 ";
constexpr std::string_view kListEnd = " >> rostrim.log";
constexpr std::string_view kListStop = "if errorlevel 1 goto end";
constexpr std::string_view kTrailer = "echo List sorting is complete.\r\n:end\r\n";
const std::string kOldBatch = "rem an old batch file\r\n";

std::string UpperText(std::string_view text) {
  static const std::string_view upper = "\x80\x8e\x8f\x90\x99\x9a\xa5";
  static const std::string_view lower = "\x87\x84\x86\x82\x94\x81\xa4";
  std::string result(text);
  for (char& c : result) {
    size_t k = lower.find(c);
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (k != std::string_view::npos)
      c = upper[k];
  }
  return result;
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The member path of a "* Found " line as the batch file holds it. The line shows
// a DEL byte as "^?", and no accepted path holds a "?" or a byte below 32, so the
// caret form is read back exactly.
std::string FoundPath(std::string_view shown) {
  std::string path;
  for (size_t k = 0; k < shown.size(); ++k) {
    if (shown[k] == '^' && k + 1 < shown.size() && shown[k + 1] == '?') {
      path += '\x7f';
      ++k;
    } else {
      path += shown[k];
    }
  }
  return path;
}

bool HoldsControlByte(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32) return true;
  return false;
}

// Lines ended by CR LF; false when the text does not end with one.
bool SplitCrlf(const std::string& text, std::vector<std::string>& lines) {
  size_t k = 0;
  while (k < text.size()) {
    size_t end = text.find("\r\n", k);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(k, end - k));
    k = end + 2;
  }
  return true;
}

// A member path in a batch line: one word to the interpreter, no redirection, no
// pipe, no wildcard, and every "%" doubled so that it stands for itself.
bool IsPlainBatchText(std::string_view text) {
  if (HoldsControlByte(text) || text.find_first_of("<>|?*") != std::string_view::npos) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') continue;
    if (k + 1 == text.size() || text[k + 1] != '%') return false;
    ++k;
  }
  return true;
}

std::string TrimBlanks(std::string_view text) {
  size_t from = text.find_first_not_of(' ');
  if (from == std::string_view::npos) return "";
  return std::string(text.substr(from, text.find_last_not_of(' ') + 1 - from));
}

// The batch runner's reading of a list line, with %1 empty and with %1 = /ND: the
// program ROSTRIM, its output appended to rostrim.log, and a command tail that is
// the switch and the member path and nothing else.
void CheckAsTheRunnerReadsIt(const std::string& line, const std::string& memberPath, const RunResult& result) {
  std::string text = TrimBlanks(line);
  size_t cut = text.find_first_of(" >");
  if (cut == std::string::npos || text.substr(0, cut) != "ROSTRIM") Finding("a list line runs no ROSTRIM", result);
  rost::Text tail = text.substr(cut);
  rost::runbat::Redirection redirection;
  if (!rost::runbat::TakeRedirection(tail, redirection) || !redirection.append ||
      redirection.target != "rostrim.log")
    Finding("a list line does not append its output to rostrim.log", result);
  for (const char* sw : {"", "/ND"}) {
    rost::runbat::BatchFile batch;
    batch.name = "ROSTJOBS.BAT";
    if (*sw != '\0') batch.parameters.push_back(sw);
    std::string joined;
    for (const rost::Text& argument : rost::runbat::SplitTail(rost::runbat::ExpandParameters(tail, batch)))
      joined += (joined.empty() ? "" : " ") + argument;
    std::string expected = TrimBlanks(std::string(sw) + " " + UpperText(memberPath));
    if (TrimBlanks(joined) != expected)
      Finding("ROSTRIM would get another command tail than the switch and the member path: " + joined, result);
  }
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return result;
}

// The directory in `dir` (below the drive's root) that `name` names without regard
// to ASCII letter case, or an empty text.
std::string MatchIn(const TempDrive& drive, const std::string& dir, const std::string& name) {
  for (const std::string& entry : drive.List(dir)) {
    std::error_code ignored;
    if (UpperAscii(entry) == UpperAscii(name) &&
        std::filesystem::is_directory(drive.Host(dir.empty() ? entry : dir + "/" + entry), ignored))
      return entry;
  }
  return "";
}

// Where a member path leads below the drive's root, as the host layer resolves it
// in the fuzz drive (which holds no links): "\" and "/" separate, "." is skipped,
// ".." leaves only a directory that exists and never the root, and a path without
// "\" after its drive starts in the current directory. Upper-cased; empty when a
// directory on the way is missing, and when the path names a directory, which is
// none of the server's files and which rostrim never rewrites.
std::string PlaceBelowRoot(const TempDrive& drive, const std::string& cwd, std::string_view path) {
  std::string rest(path.substr(2));
  std::vector<std::string> dirs;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
    if (!cwd.empty()) dirs.push_back(cwd);
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest + "\\") {
    if (c != '\\' && c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  if (parts.empty()) return "";
  std::string last = parts.back();
  parts.pop_back();
  auto joined = [&dirs] {
    std::string text;
    for (const std::string& dir : dirs) text += (text.empty() ? "" : "/") + dir;
    return text;
  };
  for (const std::string& name : parts) {
    if (name == ".") continue;
    if (name == "..") {
      if (!dirs.empty()) dirs.pop_back();
      continue;
    }
    std::string entry = MatchIn(drive, joined(), name);
    if (entry.empty()) return "";
    dirs.push_back(entry);
  }
  std::string dir = joined();
  if (last == "." || last == ".." || !MatchIn(drive, dir, last).empty()) return "";
  return UpperAscii((dir.empty() ? "" : dir + "/") + last);
}

std::string DoublePercent(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c == '%') result += '%';
    result += c;
  }
  return result;
}

struct Server {
  const TempDrive& drive;
  std::string cwd;                   // below the root: where ROSTJOBS.BAT and rostrim.log lie
  std::vector<std::string> own;      // the server's own files below the root, upper-cased
};

// The lines of a text file as the line reader gives them: each ends at CR (an LF
// right after it is skipped), and Ctrl-Z ends the data.
std::vector<std::string> TextLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  size_t k = 0;
  while (k < bytes.size()) {
    size_t end = bytes.find('\r', k);
    if (end == std::string_view::npos) end = bytes.size();
    lines.emplace_back(bytes.substr(k, end - k));
    k = end + 1;
    if (k < bytes.size() && bytes[k] == '\n') ++k;
  }
  return lines;
}

// The list control paths of a mail authority file's LIST lines, as rostgen takes
// them: cut before ";", the key "LIST " in the first column, the second field of
// the value when it has two, "/" as "\", on drive C:. Paths with a wildcard name
// no one file and are left out.
std::vector<std::string> ListControlPaths(std::string_view authority) {
  std::vector<std::string> paths;
  for (std::string line : TextLines(authority)) {
    line = line.substr(0, line.find(';'));
    if (UpperAscii(line.substr(0, 5)) != "LIST ") continue;
    std::string value = TrimBlanks(line.substr(5));
    size_t blank = value.find(' ');
    if (blank != std::string::npos) {
      value = TrimBlanks(value.substr(blank));
      value = value.substr(0, value.find(' '));
    }
    for (char& c : value)
      if (c == '/') c = '\\';
    if (value.size() < 2 || value[1] != ':') value = "C:" + value;
    value.replace(0, 2, "C:");
    if (value.find_first_of("?*") == std::string::npos) paths.push_back(value);
  }
  return paths;
}

// The mail authority file that the batch file's header names, and the list control
// files of its LIST lines: the server's own files that this run took in that role.
void AddFilesOfTheRun(Server& server, const std::string& authorityLine) {
  std::string authority = PlaceBelowRoot(server.drive, server.cwd, authorityLine.substr(kAuthorityLine.size()));
  if (authority.empty()) return;
  server.own.push_back(authority);
  for (const std::string& path : ListControlPaths(server.drive.Read(authority))) {
    std::string place = PlaceBelowRoot(server.drive, server.cwd, path);
    if (!place.empty()) server.own.push_back(place);
  }
}

void CheckBatchFile(const std::string& batch, const std::vector<std::string>& found, Server server,
                    const RunResult& result) {
  std::vector<std::string> lines;
  if (!SplitCrlf(batch, lines)) Finding("ROSTJOBS.BAT does not end with CR LF", result);
  for (const std::string& line : lines)
    if (HoldsControlByte(line)) Finding("a line of ROSTJOBS.BAT holds a control byte", result);
  if (lines.size() != kHeaderLines + 2 * found.size() + 2)
    Finding("ROSTJOBS.BAT does not hold the header, a pair per list found and the trailer", result);
  for (size_t k = 0; k < kHeaderLines; ++k) {
    if (kHeader[k] == nullptr ? !StartsWith(lines[k], kAuthorityLine) : lines[k] != kHeader[k])
      Finding("header line " + std::to_string(k + 1) + " of ROSTJOBS.BAT differs", result);
    if (kHeader[k] == nullptr) AddFilesOfTheRun(server, lines[k]);
  }
  for (size_t k = 0; k < found.size(); ++k) {
    const std::string& run = lines[kHeaderLines + 2 * k];
    if (!StartsWith(run, kListStart) || run.size() < kListStart.size() + kListEnd.size() ||
        run.substr(run.size() - kListEnd.size()) != kListEnd)
      Finding("a list line is not a ROSTRIM line appending to rostrim.log", result);
    std::string path = run.substr(kListStart.size(), run.size() - kListStart.size() - kListEnd.size());
    if (!IsPlainBatchText(path)) Finding("a member path reads as more than a path to the interpreter", result);
    if (path.empty() || path != UpperText(DoublePercent(found[k])))
      Finding("a list line does not name the member file reported as found", result);
    if (lines[kHeaderLines + 2 * k + 1] != kListStop) Finding("a list line is not followed by its test", result);
    std::string member = found[k].substr(0, found[k].find_last_not_of(' ') + 1);
    if (member.find(' ') != std::string::npos) Finding("a member path holds a blank before its end", result);
    std::string place = PlaceBelowRoot(server.drive, server.cwd, member);
    for (const std::string& own : server.own)
      if (!place.empty() && place == own) Finding("a member path names one of the server's own files", result);
    CheckAsTheRunnerReadsIt(run, found[k], result);
  }
  if (batch.size() < kTrailer.size() || batch.substr(batch.size() - kTrailer.size()) != kTrailer)
    Finding("ROSTJOBS.BAT does not end with the trailer", result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return -1;
  uint8_t flags = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + kHeaderBytes, size - kHeaderBytes);
  TempDrive drive;
  size_t from = 0;
  for (const char* name : kFiles) {
    size_t marker = rest.find(kFileMarker, from);
    drive.Write(name, rest.substr(from, marker == std::string::npos ? std::string::npos : marker - from));
    if (marker == std::string::npos) break;
    from = marker + kFileMarker.size();
  }
  bool oldBatch = flags & kOldBatchFile;
  bool relative = flags & kRelativeArgument;
  std::string batchName = relative ? "ORVA/ROSTJOBS.BAT" : "ROSTJOBS.BAT";
  if (oldBatch) drive.Write(batchName, kOldBatch);
  std::string argument = relative ? "ORVA.CTL" : "C:\\ORVA\\ORVA.CTL";
  RunOptions options;
  options.cwd = relative ? "ORVA" : "";
  if (flags & kInjectFault) options.fault = rost::fuzz::FaultFromBytes(data[1], data[2]);

  Server server{drive, options.cwd, {"ROSTJOBS.BAT", "ROSTRIM.LOG"}};
  for (std::string& name : server.own) name = UpperAscii(options.cwd.empty() ? name : options.cwd + "/" + name);
  server.own.push_back("ORVA/ORVA.CTL");
  RunResult result = RunInChild(rost::rostgen::RunRostgen, "rostgen", {argument}, drive, options);
  for (const std::string& name : drive.List(options.cwd))
    if (StartsWith(name, ".ROSTJOBS.BAT.")) Finding("the hidden file of the new batch file is left", result);
  if (result.status != 0 && result.status != 1) Finding("exit status is neither 0 nor 1", result);
  if (!StartsWith(result.screen, kBanner)) Finding("the banner is not first on the screen", result);
  std::string screenRest = result.screen.substr(kBanner.size());
  bool fatal = !screenRest.empty();
  if (fatal && (!StartsWith(screenRest, "\r\nError ") || result.status != 1))
    Finding("screen output that is no fatal error report", result);
  bool written = drive.Exists(batchName) && !(oldBatch && drive.Read(batchName) == kOldBatch);
  std::string batch = drive.Read(batchName);
  if (fatal) {
    // A new batch file takes the name only when whole: only what comes after it (the
    // report on standard output) can have failed, and it holds a pair of lines for
    // each list reported as found.
    if (written) {
      std::vector<std::string> found;
      size_t k = 0;
      for (size_t end; (end = result.out.find("\r\n", k)) != std::string::npos; k = end + 2)
        if (StartsWith(std::string_view(result.out).substr(k), "* Found "))
          found.push_back(FoundPath(std::string_view(result.out).substr(k + 8, end - k - 8)));
      CheckBatchFile(batch, found, server, result);
    }
    return 0;
  }

  std::vector<std::string> out;
  if (!SplitCrlf(result.out, out)) Finding("standard output does not end with a line end", result);
  // The argument always names a file; only a failing host operation hides it.
  bool hidden = !options.fault.empty() && out.size() == 1 && out[0] == "* File not found (" + argument + ")";
  if (!hidden && (out.empty() || out[0] != "* Reading " + UpperText(argument)))
    Finding("standard output does not start with the reading line", result);
  if (!written) {
    bool refused = hidden || (out.size() == 2 && (StartsWith(out[1], "* Error: Mail authority file ") ||
                                                 StartsWith(out[1], "* Error: Control file has LF line ends")));
    if (!refused || result.status != 1) Finding("no batch file, and no refusal that says why", result);
    return 0;
  }
  std::vector<std::string> found;
  size_t k = 1;
  for (; k < out.size() && StartsWith(out[k], "* Found "); ++k)
    found.push_back(FoundPath(std::string_view(out[k]).substr(8)));
  if (k == out.size() || out[k] != "* Batch file creation is complete (ROSTJOBS.BAT)")
    Finding("no completion line after the lists found", result);
  ++k;
  if (result.status == 1) {
    if (k + 2 > out.size() || out[k] != "The following errors were detected." || !out[k + 1].empty())
      Finding("exit status 1 without the error summary", result);
    for (k += 2; k < out.size(); ++k)
      if (!StartsWith(out[k], "* Error: ")) Finding("a line of the error summary is no error line", result);
  } else if (k != out.size()) {
    Finding("more output after the completion line", result);
  }
  CheckBatchFile(batch, found, server, result);
  return 0;
}
