// The buffers of line input and output, which the line operations of text.h read
// and fill.
#include "files_table.h"

#include <algorithm>
#include <cstring>

#include "dospath.h"

namespace rost {

using namespace file_table;

std::string_view PeekInput(File& file, int count) {
  size_t wanted = static_cast<size_t>(std::max(count, 0));
  return InputAheadAtLeast(file, wanted).substr(0, wanted);
}

void RewindFile(File& file) {
  OpenState& state = StateOf(file, "RewindFile");
  if (state.mode != OpenMode::Input) Fail(Error::kSystem, "RewindFile", state.name);
  state.position = 0;
  state.inFrom = state.inTo = 0;
  state.inEnd = false;
}

std::string_view InputAhead(File& file) {
  OpenState& state = StateOf(file, "ReadLine");
  if (state.mode != OpenMode::Input) Fail(Error::kSystem, "ReadLine", state.name);
  if (state.inFrom == state.inTo && !state.inEnd) {
    size_t got = 0;
    if (Error error = host::Current().ReadHostFile(state.handle, state.position, state.in.get(), kBlockSize, got);
        Failed(error))
      Fail(error, "ReadLine", state.name);
    state.position += static_cast<int64_t>(got);
    state.inFrom = 0;
    state.inTo = got;
    if (got == 0) state.inEnd = true;
  }
  return std::string_view(state.in.get() + state.inFrom, state.inTo - state.inFrom);
}

void TakeInput(File& file, size_t count) {
  OpenState& state = StateOf(file, "ReadLine");
  state.inFrom = std::min(state.inTo, state.inFrom + count);
}

std::string_view InputAheadAtLeast(File& file, size_t count) {
  OpenState& state = StateOf(file, "ReadLine");
  if (state.mode != OpenMode::Input) Fail(Error::kSystem, "ReadLine", state.name);
  count = std::min(count, kBlockSize);
  while (state.inTo - state.inFrom < count && !state.inEnd) {
    // The bytes not yet taken move to the front of the block; the rest of it is filled.
    std::memmove(state.in.get(), state.in.get() + state.inFrom, state.inTo - state.inFrom);
    state.inTo -= state.inFrom;
    state.inFrom = 0;
    size_t got = 0;
    if (Error error = host::Current().ReadHostFile(state.handle, state.position, state.in.get() + state.inTo,
                                                   kBlockSize - state.inTo, got);
        Failed(error))
      Fail(error, "ReadLine", state.name);
    state.position += static_cast<int64_t>(got);
    state.inTo += got;
    if (got == 0) state.inEnd = true;
  }
  return std::string_view(state.in.get() + state.inFrom, state.inTo - state.inFrom);
}

void AppendOutput(File& file, std::string_view bytes) {
  OpenState& state = StateOf(file, "WriteText");
  if (state.mode != OpenMode::Output) Fail(Error::kSystem, "WriteText", state.name);
  if (state.outUsed + bytes.size() > kBlockSize) WriteBackOrFail(state, "WriteText");
  if (bytes.size() >= kBlockSize) {
    size_t put = 0;
    Error error = host::Current().WriteHostFile(state.handle, state.position, bytes.data(), bytes.size(), put);
    state.position += static_cast<int64_t>(put);
    if (Failed(error)) Fail(error, "WriteText", state.name);
    if (put < bytes.size()) Fail(Error::kDiskFull, "WriteText", state.name);
    return;
  }
  std::memcpy(state.out.get() + state.outUsed, bytes.data(), bytes.size());
  state.outUsed += bytes.size();
}

std::span<char> OutputRoom(File& file, size_t count) {
  OpenState& state = StateOf(file, "WriteText");
  if (state.mode != OpenMode::Output || count > kBlockSize) Fail(Error::kSystem, "WriteText", state.name);
  if (state.outUsed + count > kBlockSize) WriteBackOrFail(state, "WriteText");
  return std::span<char>(state.out.get() + state.outUsed, kBlockSize - state.outUsed);
}

void TakeOutput(File& file, size_t count) {
  OpenState& state = StateOf(file, "WriteText");
  if (count > kBlockSize - state.outUsed) Fail(Error::kSystem, "WriteText", state.name);
  state.outUsed += count;
}

}  // namespace rost
