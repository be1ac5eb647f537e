// The scan: every line of the member file (then of the include file) goes into
// the header block, gives the sorter one key, or is dropped. Only the header
// block, the current line and the sort's memory of fixed size are held in memory.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "exact_names.h"
#include "files.h"
#include "rostrim.h"
#include "text.h"
#include "words.h"

namespace rost::rostrim {

namespace {

constexpr int kProbeLength = 16384;
constexpr std::string_view kClosedMarker = "CLOSED";
constexpr std::string_view kErrorsTo = "+ERRORS-TO:=";
constexpr std::string_view kClosedMessage = "* Closed list found - not sorting top of file";

// Why a scan has to start again: a closed list found past the probe window.
enum class ScanOutcome { Complete, ClosedListFound };

// A refused input file ends the run here, before the member file is touched; the
// sort index of this run goes with it.
[[noreturn]] void RefuseInput(Disk& disk, const ExactName& indexName, std::string_view message) {
  CloseAllFiles(disk);
  (void)DeleteWorkFile(disk, indexName);
  Refuse(message);
}

// Lines that end in LF alone would all be read as one line, and a long list of
// them as a line too long: the line is looked at before it is read, as far as the
// longest text and one byte more reach.
constexpr size_t kLineLookAhead = static_cast<size_t>(kMaxTextLength) + 1;

void CheckLineEnd(Disk& disk, const ExactName& indexName, File& file, const Text& name) {
  std::string_view line = InputAheadAtLeast(file, kLineLookAhead).substr(0, kLineLookAhead);
  line = line.substr(0, line.find(kCR));
  line = line.substr(0, line.find(kCtrlZ));
  if (line.find(kLF) != std::string_view::npos)
    RefuseInput(disk, indexName, Concat({"* Error: The lines of \"", name,
                                         "\" must end in CR LF; convert it first, for example with unix2dos "
                                         "(Debian package dos2unix)."}));
}

// At the end of the data: Ctrl-Z padding after the end-of-file mark is no data,
// anything else would be lost with it. Looked at a block at a time.
void CheckEndOfData(Disk& disk, const ExactName& indexName, File& file, const Text& name) {
  for (std::string_view rest = InputAhead(file); !rest.empty(); rest = InputAhead(file)) {
    if (rest.find_first_not_of(kCtrlZ) != std::string_view::npos)
      RefuseInput(disk, indexName, Concat({"* Error: \"", name, "\" holds data after an end-of-file mark (Ctrl-Z)."}));
    TakeInput(file, rest.size());
  }
}

// Where the first byte below 32 is in the first `count` bytes; `count` when none
// is. Eight bytes at a time on a little-endian machine, where the first mark of
// BytesBelow is the first such byte.
size_t FirstControlByte(const char* bytes, size_t count) {
  size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + kWordBytes <= count; at += kWordBytes) {
      uint64_t below = BytesBelow(WordAt(bytes + at), 0x20);
      if (below != 0) return at + FirstMarkedByte(below);
    }
  }
  for (; at < count; ++at)
    if (static_cast<unsigned char>(bytes[at]) < 0x20) return at;
  return count;
}

// Nearly every line of a list lies whole in the block read, ends in CR LF and
// holds no control byte: such a line passes every test of CheckLineEnd and of
// ReadLine, and is handed to `take` where it lies, with one pass over its bytes.
// The lines at the front of the block that are not are left to that way, as are
// the lines after one for which `take` is false. False then.
template <typename Take>
bool TakeOrdinaryLines(File& file, Take take) {
  std::string_view ahead = InputAhead(file);
  size_t at = 0;
  bool going = true;
  while (going) {
    std::string_view rest = ahead.substr(at);
    size_t end = FirstControlByte(rest.data(), std::min(rest.size(), kLineLookAhead));
    if (end > static_cast<size_t>(kMaxTextLength) || end + 1 >= rest.size() || rest[end] != kCR ||
        rest[end + 1] != kLF)
      break;
    going = take(rest.substr(0, end));
    at += end + 2;
  }
  TakeInput(file, at);
  return going;
}

void CountLine(int32_t& lineCount) {
  if (lineCount == INT32_MAX) FatalError(Error::kOverflow, "line count");
  ++lineCount;
}

// Address test and key: the lower-cased domain part, "@", the local part. The
// domain is lower-cased by the character set of the address (the line without its
// leading blanks, which decide nothing): in a UTF-8 address every character of
// several bytes stays as it stands, in the key and so in the member line written
// from it.
void ScanAddressLine(Sorter& sorter, bool& plusMode, std::string_view line) {
  size_t start = 0;
  while (start < line.size() && line[start] == kBlank) ++start;
  std::string_view address = line.substr(start);
  if (!address.empty() && address[0] == '+') plusMode = true;
  size_t at = address.find('@');
  if (at == std::string_view::npos) return;
  sorter.AddKeyMade(address.size(), [address, at](char* out) {
    out = CopyLowerCase(address.substr(at + 1), address, out);
    *out++ = '@';
    std::memcpy(out, address.data(), at);
    return out + at;
  });
}

// A header line is kept exactly as read, with its own CR LF.
void AddHeaderLine(Sorter& sorter, Text& headerBlock, std::string_view line) {
  if (headerBlock.size() + line.size() + 2 > kHeaderMemory) {
    sorter.SetAside(headerBlock);
    headerBlock.clear();
  }
  headerBlock += line;
  headerBlock += "\r\n";
}

// What one pass over the input files keeps from line to line.
struct Pass {
  Sorter& sorter;
  ScanResult& scan;
  bool closedList = false;
  bool headerEnded = false;  // once a closed list's line CLOSED has gone into the header block
  int32_t lineCount = 0;
};

void ScanMemberLine(Pass& pass, std::string_view line) {
  // Only a line that begins with "+" can be one: no other line goes on to the key's test.
  if (!line.empty() && line[0] == kErrorsTo[0] && UpperCaseStartsWith(line, kErrorsTo)) {
    AddHeaderLine(pass.sorter, pass.scan.headerBlock, line);
    return;
  }
  if (pass.closedList && !pass.headerEnded) {
    AddHeaderLine(pass.sorter, pass.scan.headerBlock, line);
    if (UpperCase(line) == kClosedMarker) pass.headerEnded = true;
    return;
  }
  ScanAddressLine(pass.sorter, pass.scan.plusMode, line);
}

// Every line of one input file goes to `take`, until `take` is false for one:
// false then, and the rest of the file is not looked at.
template <typename Take>
bool ScanLines(Disk& disk, const ExactName& indexName, File& file, const Text& name, Take take) {
  Text line;  // reused for every line not taken where it lies
  while (!AtEndOfFile(file)) {
    if (!TakeOrdinaryLines(file, take)) return false;
    if (AtEndOfFile(file)) break;
    CheckLineEnd(disk, indexName, file, name);
    ReadLineInto(file, line);
    if (!take(line)) return false;
  }
  CheckEndOfData(disk, indexName, file, name);
  return true;
}

// One pass over the input files, into the scan's result and a new sort.
ScanOutcome ScanOnce(Disk& disk, const RunSettings& settings, const ExactName& indexName, File& member,
                     const ExactName& includeName, Pass& pass) {
  pass.scan.headerBlock.clear();
  pass.scan.plusMode = false;
  pass.headerEnded = false;
  pass.lineCount = 0;
  pass.sorter.Start(pass.scan.index);
  auto memberLine = [&pass](std::string_view line) {
    CountLine(pass.lineCount);
    if (!pass.closedList && line == kClosedMarker) return false;
    ScanMemberLine(pass, line);
    return true;
  };
  if (!ScanLines(disk, indexName, member, settings.memberFile, memberLine)) return ScanOutcome::ClosedListFound;
  if (!settings.includeFile.empty()) {
    // Through the entry the command line checked, as the member file: never what a
    // lookup of the name would find by now.
    File include = OpenFile(disk, ExactName{settings.includeFile, includeName.entry});
    auto includeLine = [&pass](std::string_view line) {
      CountLine(pass.lineCount);
      ScanAddressLine(pass.sorter, pass.scan.plusMode, line);
      return true;
    };
    ScanLines(disk, indexName, include, settings.includeFile, includeLine);
    CloseFile(include);
  }
  return ScanOutcome::Complete;
}

// The probe looks at the first bytes through the open file that the scan then reads.
bool ProbeClosedList(File& member) {
  bool closedList = PeekInput(member, kProbeLength).find(kClosedMarker) != std::string_view::npos;
  if (closedList) PrintLine(kClosedMessage);
  return closedList;
}

}  // namespace

ScanResult ScanInputFiles(Disk& disk, const RunSettings& settings, const ExactName& memberName,
                          const ExactName& includeName, const HeldWorkFiles& held, Sorter& sorter) {
  // The replacement renames what stands under the member file's name: a link there
  // would be renamed, not the file it leads to and that the scan read.
  if (IdentityUnder(disk, memberName).type == EntryType::Link) Refuse(kLinkMessage);
  // Opened once for the probe and every pass of the scan, through the entry the
  // command line checked, named as typed; the replacement compares the member file
  // with what this open file showed before anything was read.
  File member = OpenFile(disk, ExactName{settings.memberFile, memberName.entry});
  ScanResult scan;
  scan.memberIdentity = IdentityOf(member);
  const bool closedList = ProbeClosedList(member);
  // Created anew under the spelling the command line found, a moment ago: an entry
  // planted under it since the stale ones were deleted is put aside, never written
  // through. The scan starts again over the same file.
  scan.index = CreateNewFile(disk, held.index, OpenMode::RawBytes);
  if (!IsOpen(scan.index)) RefuseWorkName(disk, held, settings.workFiles.index);
  Pass pass{sorter, scan, closedList};
  while (ScanOnce(disk, settings, held.index, member, includeName, pass) == ScanOutcome::ClosedListFound) {
    // A line CLOSED past the probe window still makes a closed list.
    pass.closedList = true;
    PrintLine(kClosedMessage);
    RewindFile(member);
  }
  CloseFile(member);
  PrintText(Concat({"*", NumberText(pass.lineCount), " Addresses"}));
  return scan;
}

}  // namespace rost::rostrim
