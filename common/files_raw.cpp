// Raw byte mode: blocks read and written at any position of a file, each straight
// between the caller's memory and the file, for callers that buffer on their own
// (the sort index's runs).
#include "files_table.h"

namespace rost {

using namespace file_table;

size_t ReadBlockAt(File& file, int64_t position, char* bytes, size_t count) {
  OpenState& state = StateIn(file, OpenMode::RawBytes, "ReadBytes");
  if (position < 0) Fail(Error::kNegativePosition, "SetPosition", state.name);
  if (!state.canRead) Fail(Error::kAccessRefused, "ReadBytes", state.name);
  size_t got = 0;
  if (Error error = state.host->ReadHostFile(state.handle, position, bytes, count, got); Failed(error))
    Fail(error, "ReadBytes", state.name);
  return got;
}

void WriteBlockAt(File& file, int64_t position, std::string_view bytes) {
  OpenState& state = StateIn(file, OpenMode::RawBytes, "WriteBytes");
  if (position < 0) Fail(Error::kNegativePosition, "SetPosition", state.name);
  if (!state.canWrite) Fail(Error::kAccessRefused, "WriteBytes", state.name);
  // Writing nothing changes nothing: past the end it must not give the file a
  // length that no byte on the disk backs.
  if (bytes.empty()) return;
  size_t put = 0;
  if (Error error = WriteWhole(*state.host, state.handle, position, bytes.data(), bytes.size(), put); Failed(error))
    Fail(error, "WriteBytes", state.name);
}

}  // namespace rost
