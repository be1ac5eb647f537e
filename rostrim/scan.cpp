// The scan: every line of the member file (then of the include file) goes into
// the header block, becomes one key record of the sort index, or is dropped. Only
// the header block, the current line and the sort's memory of fixed size are
// held in memory.
#include <climits>
#include <cstring>

#include "files.h"
#include "rostrim.h"
#include "text.h"

namespace rost::rostrim {

namespace {

constexpr int kProbeLength = 16384;
constexpr std::string_view kClosedMarker = "CLOSED";
constexpr std::string_view kErrorsTo = "+ERRORS-TO:=";
constexpr std::string_view kClosedMessage = "* Closed list found - not sorting top of file";

// Why a scan has to start again: a closed list found past the probe window.
enum class ScanOutcome { Complete, ClosedListFound };

struct Scan {
  RunState& run;
  bool headerEnded = false;
};

void CountLine(RunState& run) {
  if (run.lineCount == INT32_MAX) FatalError(err::kOverflow, "line count");
  ++run.lineCount;
}

// Address test and key record: the key is the lower-cased domain part, "@", the
// local part, written straight into the sort's memory.
void ScanAddressLine(Scan& scan, std::string_view line) {
  size_t start = 0;
  while (start < line.size() && line[start] == kBlank) ++start;
  std::string_view address = line.substr(start);
  if (!address.empty() && address[0] == '+') scan.run.plusMode = true;
  size_t at = address.find('@');
  if (at == std::string_view::npos) return;
  char* out = NewKeyRecord(scan.run.sortIndex, address.size());
  std::string_view domain = address.substr(at + 1);
  out = CopyLowerCase(domain, out);
  *out++ = '@';
  std::memcpy(out, address.data(), at);
  EndKeyRecord(scan.run.sortIndex, out + at);
}

// A header line is kept exactly as read, with its own CR LF.
void AddHeaderLine(RunState& run, const Text& line) {
  AppendText(run.headerBlock, line);
  AppendText(run.headerBlock, "\r\n");
}

void ScanMemberLine(Scan& scan, const Text& line) {
  RunState& run = scan.run;
  // Only a line that begins with "+" can be one: the upper-cased copy is made for those alone.
  if (!line.empty() && line[0] == kErrorsTo[0] && UpperCase(LeftPart(line, Length(kErrorsTo))) == kErrorsTo) {
    AddHeaderLine(run, line);
    return;
  }
  if (run.closedList && !scan.headerEnded) {
    AddHeaderLine(run, line);
    if (UpperCase(line) == kClosedMarker) scan.headerEnded = true;
    return;
  }
  ScanAddressLine(scan, line);
}

ScanOutcome ScanOnce(RunState& run) {
  run.headerBlock.clear();
  run.plusMode = false;
  run.lineCount = 0;
  StartSortIndex(run.sortIndex);
  Scan scan{run};

  File member = OpenFile(run.memberFile, OpenMode::Input);
  Text line;  // reused for every line
  while (!AtEndOfFile(member)) {
    ReadLineInto(member, line);
    CountLine(run);
    if (!run.closedList && line == kClosedMarker) {
      CloseFile(member);
      return ScanOutcome::ClosedListFound;
    }
    ScanMemberLine(scan, line);
  }
  CloseFile(member);
  if (!run.includeFile.empty()) {
    File include = OpenFile(run.includeFile, OpenMode::Input);
    while (!AtEndOfFile(include)) {
      ReadLineInto(include, line);
      CountLine(run);
      ScanAddressLine(scan, line);
    }
    CloseFile(include);
  }
  EndLastRun(run.sortIndex);
  return ScanOutcome::Complete;
}

void ProbeClosedList(RunState& run) {
  File member = OpenFile(run.memberFile, OpenMode::RawBytes);
  Text head = ReadBytes(member, kProbeLength);
  CloseFile(member);
  if (FindText(1, head, kClosedMarker) > 0) {
    run.closedList = true;
    PrintLine(kClosedMessage);
  }
}

}  // namespace

void ScanInputFiles(RunState& run) {
  ProbeClosedList(run);
  // Created anew: an entry planted under the name since the stale ones were
  // deleted is never written through. The scan starts again over the same file.
  run.sortIndex.file = CreateNewFile(run.indexFile, OpenMode::RawBytes);
  while (ScanOnce(run) == ScanOutcome::ClosedListFound) {
    // A line CLOSED past the probe window still makes a closed list.
    run.closedList = true;
    PrintLine(kClosedMessage);
  }
  PrintText(Concat({"*", NumberText(run.lineCount), " Addresses"}));
}

}  // namespace rost::rostrim
