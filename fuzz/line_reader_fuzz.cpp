// The line reader over a file of arbitrary bytes. The lines that ReadLine gives,
// each followed by the line end it took, must put the file's bytes back together
// up to the first Ctrl-Z; no line holds a CR or a Ctrl-Z; and the lines are the
// ones the line rules give, however the bytes fall across the reader's blocks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "support/temp_drive.h"
#include "text.h"

namespace {

// The reader's block size; an input may be shifted so that its bytes straddle the
// end of the first block.
constexpr size_t kBlockSize = 256 * 1024;
constexpr size_t kFillerLine = 1000;
constexpr uint8_t kNearBlockEnd = 0x80;
constexpr uint8_t kNearLongestLine = 0x40;
constexpr size_t kStretchBelow = 32;

std::string gHostFile;
rost::host::FileServices* gHost = nullptr;

[[noreturn]] void Fail(const char* what, size_t line) {
  std::fprintf(stderr, "line reader: %s (line %zu)\n", what, line);
  std::abort();
}

// The lines of `bytes` by the line rules, worked out apart from the reader: a line
// ends at CR, which takes an LF right after it along; the data ends at the first
// Ctrl-Z; the last line needs no end.
std::vector<std::string> SplitLines(const std::string& bytes, size_t stop) {
  std::vector<std::string> lines;
  size_t k = 0;
  while (k < stop) {
    size_t cr = bytes.find(rost::kCR, k);
    if (cr == std::string::npos || cr >= stop) {
      lines.push_back(bytes.substr(k, stop - k));
      break;
    }
    lines.push_back(bytes.substr(k, cr - k));
    k = cr + 1;
    if (k < stop && bytes[k] == rost::kLF) ++k;
  }
  return lines;
}

// Short lines that end just before `offset`, so that what follows starts there.
std::string Filler(size_t offset) {
  std::string filler;
  while (filler.size() + kFillerLine + 2 <= offset) filler += std::string(kFillerLine, 'x') + "\r\n";
  filler += std::string(offset - filler.size(), 'y');
  return filler;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const rost::testing::TempDrive drive;  // removed as the fuzzer ends
  rost::host::DriveRoots roots;
  roots['C' - 'A'] = drive.Root();
  gHost = rost::host::MakePosixFileServices(roots).release();  // lives as long as the fuzzer
  rost::UseProcess(*rost::host::MakePosixProcess().release());  // for a failure's report
  gHostFile = drive.Host("LINES.TXT");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks where the rest starts: at the file's start, or a little
  // before the end of the first block; and whether its first line starts close to
  // the longest line.
  size_t shift = (data[0] & kNearBlockEnd) ? kBlockSize - (data[0] & 0x3f) : 0;
  std::string stretch = (data[0] & kNearLongestLine) ? std::string(rost::kMaxTextLength - kStretchBelow, 'z') : "";
  std::string bytes = Filler(shift) + stretch + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t stop = std::min(bytes.size(), bytes.find(rost::kCtrlZ));
  std::vector<std::string> expected = SplitLines(bytes, stop);
  for (const std::string& line : expected)
    if (line.size() > static_cast<size_t>(rost::kMaxTextLength)) return -1;  // error 15 ends the run
  {
    std::ofstream out(gHostFile, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  rost::Disk disk(*gHost);
  rost::File file = rost::OpenFile(disk, "C:\\LINES.TXT", rost::OpenMode::Input);
  size_t position = 0;  // where the next line must start in the bytes
  size_t count = 0;
  while (!rost::AtEndOfFile(file)) {
    if (rost::AtEndOfFile(file)) Fail("the end test changed without a read", count);
    rost::Text line = rost::ReadLine(file);
    if (line.find(rost::kCR) != std::string::npos) Fail("a line holds a CR", count);
    if (line.find(rost::kCtrlZ) != std::string::npos) Fail("a line holds a Ctrl-Z", count);
    if (bytes.compare(position, line.size(), line) != 0) Fail("a line is not the next bytes of the file", count);
    position += line.size();
    // The line end taken with it: a CR and an LF right after it, or nothing at the end of the data.
    if (position < stop) {
      if (bytes[position] != rost::kCR) Fail("a line ends before a byte that is no CR", count);
      ++position;
      if (position < stop && bytes[position] == rost::kLF) ++position;
    }
    if (count >= expected.size() || line != expected[count]) Fail("a line differs from the line rules", count);
    ++count;
  }
  rost::CloseFile(file);
  if (position != stop) Fail("the lines and their ends do not give the bytes back", count);
  if (count != expected.size()) Fail("fewer lines than the data holds", count);
  return 0;
}
