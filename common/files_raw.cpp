// Raw byte mode: reads and writes at any position of a file, through a few
// windows of the file held in memory, and blocks past them for callers that
// buffer on their own.
#include "files_table.h"

#include <algorithm>
#include <cstring>

#include "dospath.h"

namespace rost {

using namespace file_table;

namespace {

bool IsRecent(const OpenState& state, const Window& window) {
  for (const RawWindow* recent : state.recent.windows)
    if (recent == &window) return true;
  return false;
}

// Loads the window for `base` in place of the least recently used one of those
// that are not among the two used last, writing back what was written into it
// first. Reads and writes by the short path do not count as uses, so the two
// used last are kept whatever their order of use.
Window& LoadWindow(OpenState& state, int64_t base) {
  Window* chosen = nullptr;
  for (Window& window : state.windows)
    if (!IsRecent(state, window) && (chosen == nullptr || window.lastUse < chosen->lastUse)) chosen = &window;
  Window& window = *chosen;
  if (IsDirty(window)) {
    size_t count = window.dirtyTo - window.dirtyFrom;
    size_t put = 0;
    Error error = host::Current().WriteHostFile(state.handle, window.base + static_cast<int64_t>(window.dirtyFrom),
                                                window.data + window.dirtyFrom, count, put);
    if (Failed(error)) Fail(error, "WriteBytes", state.name);
    if (put < count) Fail(err::kDiskFull, "WriteBytes", state.name);
  }
  if (!window.block) {
    window.block = NewBlock(kWindowSize);
    window.data = window.block.get();
  }
  MarkClean(window);
  window.base = -1;
  window.valid = 0;
  SetLimits(state, window);
  int64_t inFile = std::max<int64_t>(0, std::min<int64_t>(kWindowSize, state.length - base));
  size_t got = 0;
  if (inFile > 0) {
    if (!state.canRead) Fail(err::kAccessRefused, "ReadBytes", state.name);
    Error error = host::Current().ReadHostFile(state.handle, base, window.data, static_cast<size_t>(inFile), got);
    if (Failed(error)) Fail(error, "ReadBytes", state.name);
    window.valid = static_cast<size_t>(inFile);
  }
  // Bytes the host does not have (a gap that a later write past the end leaves)
  // read as zero, never as what the window held for another part of the file.
  std::memset(window.data + got, 0, kWindowSize - got);
  window.base = base;
  SetLimits(state, window);
  return window;
}

// The window that holds `position`, which becomes the window used last.
Window& WindowAt(OpenState& state, int64_t position) {
  int64_t base = position & ~static_cast<int64_t>(kWindowSize - 1);
  Window* found = nullptr;
  for (Window& window : state.windows)
    if (window.base == base) found = &window;
  if (found == nullptr) found = &LoadWindow(state, base);
  found->lastUse = ++state.useClock;
  RawWindow*(&recent)[2] = state.recent.windows;
  if (recent[0] != found) {
    recent[1] = recent[0];
    recent[0] = found;
  }
  return *found;
}

}  // namespace

namespace {

// A read that leaves the window used last, or spans two windows.
std::string_view ReadBytesFromWindows(OpenState& state, int64_t start, int count) {
  int64_t available = std::max<int64_t>(0, state.length - start);
  size_t n = static_cast<size_t>(std::min<int64_t>(count, available));
  if (n == 0) return {};
  Window& first = WindowAt(state, start);
  size_t offset = static_cast<size_t>(start - first.base);
  if (offset + n <= kWindowSize) return std::string_view(first.data + offset, n);
  state.scratch.resize(n);
  size_t done = 0;
  while (done < n) {
    int64_t at = start + static_cast<int64_t>(done);
    Window& window = WindowAt(state, at);
    size_t from = static_cast<size_t>(at - window.base);
    size_t take = std::min(n - done, kWindowSize - from);
    std::memcpy(state.scratch.data() + done, window.data + from, take);
    done += take;
  }
  return std::string_view(state.scratch.data(), n);
}

void MarkDirty(const OpenState& state, Window& window, size_t from, size_t to) {
  window.dirtyFrom = std::min(window.dirtyFrom, from);
  window.dirtyTo = std::max(window.dirtyTo, to);
  window.valid = std::max(window.valid, to);
  SetLimits(state, window);
}

void WriteBytesToWindows(OpenState& state, int64_t start, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int64_t at = start + static_cast<int64_t>(done);
    Window& window = WindowAt(state, at);
    size_t from = static_cast<size_t>(at - window.base);
    size_t take = std::min(bytes.size() - done, kWindowSize - from);
    if (from > window.valid) std::memset(window.data + window.valid, 0, from - window.valid);
    std::memcpy(window.data + from, bytes.data() + done, take);
    MarkDirty(state, window, from, from + take);
    done += take;
  }
}

OpenState& RawStateOf(File& file, const char* operation) {
  OpenState& state = StateOf(file, operation);
  if (state.mode != OpenMode::RawBytes) Fail(err::kSystem, operation, state.name);
  return state;
}

}  // namespace

std::string_view ReadBytesAtOutsideWindow(File& file, int64_t position, int count) {
  OpenState& state = RawStateOf(file, "ReadBytes");
  if (count < 0) Fail(err::kSystem, "ReadBytes", state.name);
  if (position < 0) Fail(err::kNegativePosition, "SetPosition", state.name);
  if (!state.canRead) Fail(err::kAccessRefused, "ReadBytes", state.name);
  return ReadBytesFromWindows(state, position, count);
}

void WriteBytesAtOutsideWindow(File& file, int64_t position, std::string_view bytes) {
  OpenState& state = RawStateOf(file, "WriteBytes");
  if (position < 0) Fail(err::kNegativePosition, "SetPosition", state.name);
  if (!state.canWrite) Fail(err::kAccessRefused, "WriteBytes", state.name);
  // Writing nothing changes nothing: past the end it must not give the file a
  // length that no byte on the disk backs.
  if (bytes.empty()) return;
  int64_t end = position + static_cast<int64_t>(bytes.size());
  if (state.canRead) {
    WriteBytesToWindows(state, position, bytes);
  } else {
    // Write-only access: no window can be filled from the file, so the bytes go straight to it.
    size_t put = 0;
    Error error = host::Current().WriteHostFile(state.handle, position, bytes.data(), bytes.size(), put);
    if (Failed(error)) Fail(error, "WriteBytes", state.name);
    if (put < bytes.size()) Fail(err::kDiskFull, "WriteBytes", state.name);
  }
  state.length = std::max(state.length, end);
}

namespace {

void LeaveWindows(OpenState& state, const char* operation) {
  WriteBackOrFail(state, operation);
  for (Window& window : state.windows) {
    window.base = -1;
    window.valid = 0;
    SetLimits(state, window);
  }
  state.recent = RecentWindows();
}

}  // namespace

size_t ReadBlockAt(File& file, int64_t position, char* bytes, size_t count) {
  OpenState& state = RawStateOf(file, "ReadBytes");
  if (position < 0) Fail(err::kNegativePosition, "SetPosition", state.name);
  if (!state.canRead) Fail(err::kAccessRefused, "ReadBytes", state.name);
  LeaveWindows(state, "ReadBytes");
  size_t got = 0;
  if (Error error = host::Current().ReadHostFile(state.handle, position, bytes, count, got); Failed(error))
    Fail(error, "ReadBytes", state.name);
  return got;
}

void WriteBlockAt(File& file, int64_t position, std::string_view bytes) {
  OpenState& state = RawStateOf(file, "WriteBytes");
  if (position < 0) Fail(err::kNegativePosition, "SetPosition", state.name);
  if (!state.canWrite) Fail(err::kAccessRefused, "WriteBytes", state.name);
  if (bytes.empty()) return;
  LeaveWindows(state, "WriteBytes");
  size_t put = 0;
  Error error = host::Current().WriteHostFile(state.handle, position, bytes.data(), bytes.size(), put);
  if (Failed(error)) Fail(error, "WriteBytes", state.name);
  if (put < bytes.size()) Fail(err::kDiskFull, "WriteBytes", state.name);
  state.length = std::max(state.length, position + static_cast<int64_t>(bytes.size()));
}

std::string_view ReadBytesInPlace(File& file, int count) {
  OpenState& state = RawStateOf(file, "ReadBytes");
  std::string_view bytes = ReadBytesAt(file, state.position, count);
  state.position += static_cast<int64_t>(bytes.size());
  return bytes;
}

Text ReadBytes(File& file, int count) { return Text(ReadBytesInPlace(file, count)); }

void WriteBytes(File& file, std::string_view bytes) {
  OpenState& state = RawStateOf(file, "WriteBytes");
  WriteBytesAt(file, state.position, bytes);
  state.position += static_cast<int64_t>(bytes.size());
}

void SetPosition(File& file, int64_t position) {
  OpenState& state = StateOf(file, "SetPosition");
  if (position < 0) Fail(err::kNegativePosition, "SetPosition", state.name);
  if (state.mode != OpenMode::RawBytes) Fail(err::kSystem, "SetPosition", state.name);
  state.position = position;
}

}  // namespace rost
