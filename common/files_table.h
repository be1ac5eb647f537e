// What a disk holds, which the files of the file layer share (files_*.cpp): the
// slots of its open files, each the state of one open file (its line buffers or the
// access of raw byte mode), and the directories it holds.
// Nothing outside the file layer includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "text.h"

namespace rost::file_table {

constexpr size_t kMaxOpenFiles = 8;
constexpr size_t kMaxNameLength = 255;
// Line reading and writing go through blocks of this size.
constexpr size_t kBlockSize = 256 * 1024;
// Blocks that the host copies file data into or out of start on a page
// boundary: its copy into a block that does not is several times slower.
constexpr size_t kBlockAlignment = 4096;

struct BlockFree {
  void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t(kBlockAlignment)); }
};
using Block = std::unique_ptr<char[], BlockFree>;

Block NewBlock(size_t size);

struct OpenState {
  bool open = false;
  host::FileServices* host = nullptr;  // the host of the disk that opened it
  int handle = -1;
  OpenMode mode = OpenMode::Input;
  Text name;                // the DOS name the tools gave
  int64_t position = 0;     // next byte to read or write
  // input mode
  Block in;
  size_t inFrom = 0, inTo = 0;
  bool inEnd = false;
  // output mode
  Block out;
  size_t outUsed = 0;
  // a replacement (CreateReplacement): its hidden name until ReplaceFile
  host::Resolved replaced;
  std::string hiddenName;
  // a new file (CreateNewFile) that goes at a fatal end unless kept (KeepFile)
  bool dropAtFatalEnd = false;
  host::Resolved created;
  // raw byte mode: the access it got (OpenRawBytes)
  bool canRead = false, canWrite = false;
  // a file whose reader goes on without it (TryOpenInput): a failure while it is
  // read ends the file, not the run, and is kept here
  bool keepsReadFailure = false;
  Error readFailure = Error::kNone;
};

// A directory held for the run, by the directory part of the names given.
struct HeldDirectory {
  std::string spelling;
  host::Resolved where;  // the directory itself, with an empty name
};

// What a disk (files.h, Disk) holds besides its host.
struct DiskState {
  OpenState slots[kMaxOpenFiles];
  std::vector<HeldDirectory> heldDirectories;
};

// The file layer's way into the disks.
class Tables {
 public:
  static OpenState* Slots(Disk& disk) { return disk.state_->slots; }
  static host::FileServices& HostOf(Disk& disk) { return disk.host_; }
  static std::vector<HeldDirectory>& HeldDirectories(Disk& disk) { return disk.state_->heldDirectories; }
  // Closes what is open on a disk; a failure ends the run with its report when
  // `reportFailure`, and is let go otherwise.
  static void CloseAll(Disk& disk, bool reportFailure);
  // CloseAll for every disk that lives, which then lets go of its locks: with
  // reports at the end of a run, without them in the fatal error report.
  static void CloseEvery(bool reportFailure);
  // Removes and closes, on every disk that lives, the new files that a fatal end
  // would remove (OpenState::dropAtFatalEnd), without reports.
  static void DropEvery();
};

// Resolves a DOS name: in the directory held for its directory part (files.h,
// HoldDirectoryOf) when there is one, otherwise along its path from the drive. A
// directory that the lookup cannot read ends the run with the fatal error report,
// as an error in `operation`.
[[nodiscard]] Error ResolveName(Disk& disk, std::string_view name, host::Resolved& out, const char* operation);
// ResolveName for a file the run looks for as FindFile's existence test would: a
// missing drive ends the run too, and so does a name that counts from a working
// directory outside every drive and is not found from the drive's root (a path
// not found, not a missing file).
[[nodiscard]] Error ResolveNameToFind(Disk& disk, std::string_view name, host::Resolved& out);
// ResolveName for a caller whose run goes on without the name: a directory that the
// lookup cannot read gives its error back, as every other failure does.
[[nodiscard]] Error LookUpName(Disk& disk, std::string_view name, host::Resolved& out);

// The one registered run, which the console, the end of the run and the fatal
// error report reach from any operation: its process (files.h, StartProgram) and
// the disks that live, the one made last first, whose open files and locks the end
// of the run lets go of.
struct Run {
  host::Process* process = nullptr;
  std::vector<Disk*> disks;
};
Run& TheRun();

// The state of an open file; the run ends with error 51 when `file` is not open,
// or, for StateIn, not open in `mode`.
OpenState& StateOf(File& file, const char* operation);
OpenState& StateIn(File& file, OpenMode mode, const char* operation);
[[noreturn]] void Fail(Error number, const char* operation, std::string_view name);
// A failure while a file is read: the end of the run, or, for a file that keeps its
// read failure (OpenState::keepsReadFailure), the end of the file.
void FailReading(OpenState& state, Error number, const char* operation);
// Writes `count` bytes at `offset` of an open host file: Error::kNone when the
// disk took them all, a short write being a full disk (error 61); `put` tells how
// many it took.
[[nodiscard]] Error WriteWhole(host::FileServices& host, int handle, int64_t offset, const char* bytes, size_t count,
                               size_t& put);
// Writes all buffered bytes of a file; Error::kNone or the error number.
[[nodiscard]] Error WriteBack(OpenState& state);
void WriteBackOrFail(OpenState& state, const char* operation);
void CloseState(OpenState& state, bool reportFailure);

}  // namespace rost::file_table
