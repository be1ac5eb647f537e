// Lines in input and output mode, and the buffers below them.
#include "files_table.h"

#include <algorithm>
#include <cstring>

namespace rost {

using namespace file_table;

namespace {

// Where the line in `bytes` ends: at its first CR or Ctrl-Z, or at the end of `bytes`.
size_t LineEndIn(std::string_view bytes) {
  size_t end = std::min(bytes.find(kCR), bytes.size());
  return std::min(bytes.substr(0, end).find(kCtrlZ), end);
}

}  // namespace

// ---- lines in files

Text ReadLine(File& file) {
  Text line;
  ReadLineInto(file, line);
  return line;
}

void ReadLineInto(File& file, Text& line) {
  line.clear();
  for (;;) {
    std::string_view ahead = InputAhead(file);
    if (ahead.empty() || ahead[0] == kCtrlZ) {
      if (line.empty() && !Failed(ReadFailure(file)))
        FatalError(Error::kNoLineLeft, Concat({"ReadLine ", FileName(file)}));
      return;
    }
    size_t end = LineEndIn(ahead);
    if (line.size() + end > static_cast<size_t>(kMaxTextLength)) {
      FailReading(StateOf(file, "ReadLine"), Error::kTextTooLong, "ReadLine");
      line.clear();
      return;
    }
    line.append(ahead.data(), end);
    // A line that goes on past the buffered bytes is read on from the next block; at
    // a Ctrl-Z the next look finds it and ends the line.
    if (end == ahead.size() || ahead[end] == kCtrlZ) {
      TakeInput(file, end);
      continue;
    }
    TakeInput(file, end + 1);  // the CR
    std::string_view next = InputAhead(file);
    if (!next.empty() && next[0] == kLF) TakeInput(file, 1);
    return;
  }
}

bool AtEndOfFile(File& file) {
  std::string_view ahead = InputAhead(file);
  return ahead.empty() || ahead[0] == kCtrlZ;
}

void WriteText(File& file, std::string_view bytes) {
  OpenState& state = StateIn(file, OpenMode::Output, "WriteText");
  if (state.outUsed + bytes.size() > kBlockSize) WriteBackOrFail(state, "WriteText");
  if (bytes.size() >= kBlockSize) {
    size_t put = 0;
    Error error = WriteWhole(*state.host, state.handle, state.position, bytes.data(), bytes.size(), put);
    state.position += static_cast<int64_t>(put);
    if (Failed(error)) Fail(error, "WriteText", state.name);
    return;
  }
  std::memcpy(state.out.get() + state.outUsed, bytes.data(), bytes.size());
  state.outUsed += bytes.size();
}

void WriteLineEnd(File& file) { WriteText(file, "\r\n"); }

std::string_view PeekInput(File& file, int count) {
  size_t wanted = static_cast<size_t>(std::max(count, 0));
  return InputAheadAtLeast(file, wanted).substr(0, wanted);
}

void RewindFile(File& file) {
  OpenState& state = StateIn(file, OpenMode::Input, "SetPosition");
  state.position = 0;
  state.inFrom = state.inTo = 0;
  state.inEnd = false;
}

namespace file_table {

void FailReading(OpenState& state, Error number, const char* operation) {
  if (!state.keepsReadFailure) Fail(number, operation, state.name);
  state.readFailure = number;
  state.inFrom = state.inTo = 0;
  state.inEnd = true;
}

}  // namespace file_table

Error ReadFailure(File& file) { return StateOf(file, "ReadLine").readFailure; }

std::string_view InputAhead(File& file) { return InputAheadAtLeast(file, 1); }

void TakeInput(File& file, size_t count) {
  OpenState& state = StateOf(file, "ReadLine");
  state.inFrom = std::min(state.inTo, state.inFrom + count);
}

std::string_view InputAheadAtLeast(File& file, size_t count) {
  OpenState& state = StateIn(file, OpenMode::Input, "ReadLine");
  count = std::min(count, kBlockSize);
  while (state.inTo - state.inFrom < count && !state.inEnd) {
    // The bytes not yet taken move to the front of the block; the rest of it is filled.
    std::memmove(state.in.get(), state.in.get() + state.inFrom, state.inTo - state.inFrom);
    state.inTo -= state.inFrom;
    state.inFrom = 0;
    size_t got = 0;
    if (Error error = state.host->ReadHostFile(state.handle, state.position, state.in.get() + state.inTo,
                                                   kBlockSize - state.inTo, got);
        Failed(error)) {
      FailReading(state, error, "ReadLine");
      break;
    }
    state.position += static_cast<int64_t>(got);
    state.inTo += got;
    if (got == 0) state.inEnd = true;
  }
  return std::string_view(state.in.get() + state.inFrom, state.inTo - state.inFrom);
}

std::span<char> OutputRoom(File& file, size_t count) {
  OpenState& state = StateIn(file, OpenMode::Output, "WriteText");
  if (count > kBlockSize) Fail(Error::kSystem, "WriteText", state.name);
  if (state.outUsed + count > kBlockSize) WriteBackOrFail(state, "WriteText");
  return std::span<char>(state.out.get() + state.outUsed, kBlockSize - state.outUsed);
}

void TakeOutput(File& file, size_t count) {
  OpenState& state = StateOf(file, "WriteText");
  if (count > kBlockSize - state.outUsed) Fail(Error::kSystem, "WriteText", state.name);
  state.outUsed += count;
}

}  // namespace rost
