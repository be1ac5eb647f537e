// Raw byte mode, as the on-disk sort uses it, against a plain model of the file:
// positions, writes and reads chosen by the input, over a file larger than all
// of the mode's windows together, so that windows are filled, written back and
// replaced. Every read must give the model's bytes, the length must be the
// model's, and the file on disk after closing must be the model byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files.h"
#include "support/temp_drive.h"
#include "text.h"

namespace {

constexpr int64_t kPositionRange = 3 * 1024 * 1024 + 4321;  // past four windows of 512 KiB
constexpr size_t kInitialStep = 300000;
constexpr size_t kShortCount = 40000;
constexpr size_t kLongFactor = 16;                          // a long read or write spans windows
constexpr int kMaxOperations = 100;
constexpr int kMaxReopens = 3;  // each compares the whole file on disk

std::string gHostFile;

[[noreturn]] void Fail(const char* what, int operation) {
  std::fprintf(stderr, "raw bytes: %s (operation %d)\n", what, operation);
  std::abort();
}

std::string HostBytes() { return rost::testing::ReadWholeFile(gHostFile); }

// Reads the input as a stream of numbers; zero once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Done() const { return at >= size; }
  uint32_t Take(int bytes) {
    uint32_t value = 0;
    for (int k = 0; k < bytes; ++k) value = (value << 8) | (at < size ? data[at++] : 0);
    return value;
  }
};

// Bytes that tell their place apart: a cycle of `period` values from `first`,
// started at `phase`, copied in long runs (a loop over single bytes would take
// most of the time). The file's own bytes and written bytes use cycles of
// different lengths, so that a write lost or put in the wrong place shows.
std::string Pattern(size_t count, size_t period, char first, size_t phase) {
  std::string cycle;
  for (size_t k = 0; k < 2 * period; ++k) cycle += static_cast<char>(first + static_cast<char>(k % period));
  std::string bytes;
  bytes.reserve(count + period);
  while (bytes.size() < count) bytes.append(cycle, phase % period, period);
  bytes.resize(count);
  return bytes;
}

size_t Count(Input& in) {
  uint32_t value = in.Take(2);
  size_t count = value % kShortCount;
  return (value & 0x8000) ? count * kLongFactor : count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const rost::testing::TempDrive drive;  // removed as the fuzzer ends
  setenv("DOS_DRIVE_C", drive.Root().c_str(), 1);
  gHostFile = drive.Host("RAW.BIN");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  // The file may start with bytes of its own, so that windows are filled from the disk.
  std::string model = Pattern((in.Take(1) % 8) * kInitialStep, 251, 0, 0);
  {
    std::ofstream out(gHostFile, std::ios::binary | std::ios::trunc);
    out << model;
  }
  rost::OpenFiles files;
  rost::File file = rost::OpenFile(files, "C:\\RAW.BIN", rost::OpenMode::RawBytes);
  int64_t position = 0;
  int reopens = 0;
  for (int operation = 0; operation < kMaxOperations && !in.Done(); ++operation) {
    switch (in.Take(1) % 7) {
      case 0:
        position = static_cast<int64_t>(in.Take(3)) % kPositionRange;
        rost::SetPosition(file, position);
        break;
      case 1: {
        size_t count = Count(in);
        uint8_t seed = static_cast<uint8_t>(in.Take(1));
        std::string bytes = Pattern(count, 241, 7, seed);
        rost::WriteBytes(file, bytes);
        // Writing nothing leaves the file as it is, also past its end.
        if (count > 0 && model.size() < static_cast<size_t>(position) + count)
          model.resize(static_cast<size_t>(position) + count);
        std::copy(bytes.begin(), bytes.end(), model.begin() + position);
        position += static_cast<int64_t>(count);
        break;
      }
      case 2: {
        size_t count = std::min<size_t>(Count(in), rost::kMaxTextLength);
        std::string_view got = rost::ReadBytesInPlace(file, static_cast<int>(count));
        std::string expected = static_cast<size_t>(position) < model.size() ? model.substr(position, count) : "";
        if (got != expected) Fail("a read differs from the file's bytes", operation);
        position += static_cast<int64_t>(got.size());
        break;
      }
      case 3:
        if (rost::FileLength(file) != static_cast<int64_t>(model.size())) Fail("the length differs", operation);
        break;
      case 5: {
        // At a position of its own: the position of ReadBytes and WriteBytes stays.
        int64_t at = static_cast<int64_t>(in.Take(3)) % kPositionRange;
        size_t count = Count(in);
        uint8_t seed = static_cast<uint8_t>(in.Take(1));
        std::string bytes = Pattern(count, 239, 3, seed);
        rost::WriteBytesAt(file, at, bytes);
        if (count > 0 && model.size() < static_cast<size_t>(at) + count) model.resize(static_cast<size_t>(at) + count);
        std::copy(bytes.begin(), bytes.end(), model.begin() + at);
        break;
      }
      case 6: {
        int64_t at = static_cast<int64_t>(in.Take(3)) % kPositionRange;
        size_t count = std::min<size_t>(Count(in), rost::kMaxTextLength);
        std::string_view got = rost::ReadBytesAt(file, at, static_cast<int>(count));
        std::string expected = static_cast<size_t>(at) < model.size() ? model.substr(at, count) : "";
        if (got != expected) Fail("a read at a position differs from the file's bytes", operation);
        break;
      }
      case 4:
        if (++reopens > kMaxReopens) break;
        rost::CloseFile(file);
        if (HostBytes() != model) Fail("the file on disk differs after closing", operation);
        file = rost::OpenFile(files, "C:\\RAW.BIN", rost::OpenMode::RawBytes);
        position = 0;
        break;
    }
  }
  rost::CloseFile(file);
  if (HostBytes() != model) Fail("the file on disk differs after closing", kMaxOperations);
  return 0;
}
