// The rewrite: header block, then one address per sorted record, into the output
// work file, rostrim.tmp; the replacement puts it under the member file's name.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "files.h"
#include "rostrim.h"
#include "text.h"
#include "words.h"

namespace rost::rostrim {

namespace {

// The header block: its lines set aside in the sort index, in order, then what
// the scan held of it.
void WriteHeaderBlock(Sorter& sorter, const Text& headerBlock, File& work) {
  for (std::string_view part = sorter.ReadSetAside(); !part.empty(); part = sorter.ReadSetAside())
    WriteText(work, part);
  if (!headerBlock.empty()) WriteText(work, headerBlock);
}

// The longest line the rewrite writes: a blank, the key's parts and CR LF.
constexpr size_t kLongestMemberLine = static_cast<size_t>(kMaxTextLength) + 3;

// Blanks are seldom at either end of a key's parts: looked for a byte at a time.
std::string_view WithoutBlanks(std::string_view text) {
  size_t start = 0, end = text.size();
  while (end > 0 && text[end - 1] == kBlank) --end;
  while (start < end && text[start] == kBlank) ++start;
  return text.substr(start, end - start);
}

// Where the last "@" of a key is; npos when there is none. Eight bytes at a time
// from the end, as a key's local part is seldom short: a byte that is "@" is 0
// after the exclusive or.
size_t LastAt(std::string_view key) {
  size_t end = key.size();
  if constexpr (std::endian::native == std::endian::little) {
    for (; end >= kWordBytes; end -= kWordBytes) {
      uint64_t ats = ZeroBytes(WordAt(key.data() + end - kWordBytes) ^ EachByte('@'));
      if (ats != 0) return end - kWordBytes + LastMarkedByte(ats);
    }
  }
  for (; end > 0; --end)
    if (key[end - 1] == '@') return end - 1;
  return std::string_view::npos;
}

char* CopyOf(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

File WriteWorkFile(Disk& disk, const RunSettings& settings, const HeldWorkFiles& held, const ScanResult& scan,
                   Sorter& sorter) {
  PrintText(", Writing");
  // Made only now, under the work name's own spelling: whatever was planted under it
  // during the scan and the sort is put aside, never written through.
  File work = CreateNewFile(disk, held.work, OpenMode::Output);
  if (!IsOpen(work)) {
    PrintLineEnd();
    RefuseWorkName(disk, held, settings.workFiles.work);
  }
  WriteHeaderBlock(sorter, scan.headerBlock, work);
  // The lines go straight into the output block, as many as it has room for.
  std::span<char> room = OutputRoom(work, kLongestMemberLine);
  size_t put = 0;
  std::string_view key;
  Text previous;  // the key before, reused
  const bool removeRepeats = settings.removeRepeats, plusMode = scan.plusMode;
  while (sorter.NextKey(key)) {
    // Keys that compare equal are the same bytes (none keeps a trailing blank),
    // and none is empty.
    if (removeRepeats) {
      if (key == previous) continue;
      previous.assign(key);
    }
    // The last "@" parts domain and local part, since the local part holds none.
    // Each part is written without the blanks at its ends (the key's own end has
    // none).
    size_t at = LastAt(key);
    if (at == std::string_view::npos) continue;
    if (room.size() - put < key.size() + 3) {
      TakeOutput(work, put);
      room = OutputRoom(work, kLongestMemberLine);
      put = 0;
    }
    char* out = room.data() + put;
    if (plusMode && (at + 1 >= key.size() || key[at + 1] != '+')) *out++ = kBlank;
    out = CopyOf(WithoutBlanks(key.substr(at + 1)), out);
    *out++ = '@';
    out = CopyOf(WithoutBlanks(key.substr(0, at)), out);
    *out++ = kCR;
    *out++ = kLF;
    put = static_cast<size_t>(out - room.data());
  }
  TakeOutput(work, put);
  // The rewritten member file is the same list to the server that owns it: it
  // keeps the permissions and owner of the member file that the scan read, not
  // those of this run nor of whatever stands under the name by now.
  TakeAccessOf(work, scan.memberIdentity);
  // In the file, so that its identity is final; the replacement puts it on stable
  // storage together with its record.
  WriteBackFile(work);
  return work;
}

}  // namespace rost::rostrim
