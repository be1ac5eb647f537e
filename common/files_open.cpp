// Disks and their open files: opening, replacing and closing, writing back what is
// buffered, and lengths.
#include "files_table.h"

#include <cstring>
#include <vector>

#include "dospath.h"

namespace rost {

using namespace file_table;

namespace file_table {

void Tables::CloseAll(Disk& disk, bool reportFailure) {
  for (OpenState& state : disk.state_->slots) CloseState(state, reportFailure);
}

void Tables::CloseEvery(bool reportFailure) {
  for (Disk* disk : TheRun().disks) {
    CloseAll(*disk, reportFailure);
    disk->host_.ReleaseLocks();
  }
}

void Tables::DropEvery() {
  for (Disk* disk : TheRun().disks)
    for (OpenState& state : disk->state_->slots)
      if (state.open && state.dropAtFatalEnd) CloseState(state, false);
}

Block NewBlock(size_t size) {
  Block block(static_cast<char*>(::operator new[](size, std::align_val_t(kBlockAlignment), std::nothrow)));
  if (!block) FatalError(Error::kNoMemory, "OpenFile");
  return block;
}

namespace {

// The slot of a file, or null when the file has none.
OpenState* SlotOf(const File& file) {
  if (file.disk == nullptr || file.slot < 0 || file.slot >= static_cast<int>(kMaxOpenFiles)) return nullptr;
  return &Tables::Slots(*file.disk)[file.slot];
}

}  // namespace

OpenState& StateOf(File& file, const char* operation) {
  OpenState* state = SlotOf(file);
  if (state == nullptr || !state->open) FatalError(Error::kSystem, operation);
  return *state;
}

OpenState& StateIn(File& file, OpenMode mode, const char* operation) {
  OpenState& state = StateOf(file, operation);
  if (state.mode != mode) Fail(Error::kSystem, operation, state.name);
  return state;
}

[[noreturn]] void Fail(Error number, const char* operation, std::string_view name) {
  FatalError(number, Concat({operation, " ", name}));
}

}  // namespace file_table

Disk::Disk(host::FileServices& host) : host_(host), state_(new DiskState) {
  TheRun().disks.insert(TheRun().disks.begin(), this);
}

Disk::~Disk() {
  std::erase(TheRun().disks, this);
  Tables::CloseAll(*this, false);
}

namespace {

// A free slot of the disk; null when every one is taken.
OpenState* FreeSlot(Disk& disk) {
  OpenState* slots = Tables::Slots(disk);
  for (size_t k = 0; k < kMaxOpenFiles; ++k)
    if (!slots[k].open) return &slots[k];
  return nullptr;
}

File TakeSlot(Disk& disk, int handle, OpenMode mode, bool canRead, bool canWrite, std::string_view name) {
  OpenState* state = FreeSlot(disk);
  if (state == nullptr) {
    Tables::HostOf(disk).CloseHostFile(handle);
    Fail(Error::kTooManyFiles, "OpenFile", name);
  }
  *state = OpenState();
  state->open = true;
  state->host = &Tables::HostOf(disk);
  state->handle = handle;
  state->mode = mode;
  state->canRead = canRead;
  state->canWrite = canWrite;
  state->name = Text(name);
  if (mode == OpenMode::Input) state->in = NewBlock(kBlockSize);
  if (mode == OpenMode::Output) state->out = NewBlock(kBlockSize);
  return File{&disk, static_cast<int>(state - Tables::Slots(disk))};
}

}  // namespace

namespace file_table {

Error WriteWhole(host::FileServices& host, int handle, int64_t offset, const char* bytes, size_t count, size_t& put) {
  put = 0;
  Error error = host.WriteHostFile(handle, offset, bytes, count, put);
  if (!Failed(error) && put < count) error = Error::kDiskFull;
  return error;
}

// What the disk did not take stays buffered, so that a report's last write-back
// tries it once more.
Error WriteBack(OpenState& state) {
  if (state.mode != OpenMode::Output || state.outUsed == 0) return Error::kNone;
  size_t put = 0;
  Error error = WriteWhole(*state.host, state.handle, state.position, state.out.get(), state.outUsed, put);
  state.position += static_cast<int64_t>(put);
  std::memmove(state.out.get(), state.out.get() + put, state.outUsed - put);
  state.outUsed -= put;
  return error;
}

void WriteBackOrFail(OpenState& state, const char* operation) {
  if (Error error = WriteBack(state); Failed(error)) Fail(error, operation, state.name);
}

void CloseState(OpenState& state, bool reportFailure) {
  if (!state.open) return;
  // A replacement that never took its name is not kept: its name is hidden and
  // random, and nothing would ever use it. A work file that holds no copy still
  // needed goes when the run ends without a report of its close (the fatal error
  // report, a disk that goes): it would only fill the disk until the next run.
  // Either is removed only while its name still holds it.
  bool replacement = !state.hiddenName.empty();
  if (replacement || (state.dropAtFatalEnd && !reportFailure)) {
    (void)state.host->DeleteReplacementFile(state.handle, replacement ? state.replaced : state.created,
                                            replacement ? state.hiddenName : state.created.name);
    state.host->CloseHostFile(state.handle);
    state = OpenState();
    return;
  }
  Error error = WriteBack(state);
  state.host->CloseHostFile(state.handle);
  Text name = state.name;
  state = OpenState();
  if (Failed(error) && reportFailure) Fail(error, "CloseFile", name);
}

}  // namespace file_table

namespace {

bool IsRefusal(Error error) { return error == Error::kAccessRefused || error == Error::kLocked; }

// Raw byte mode reads and writes where it may: a read-only file is read only, and
// any refusal of read and write access (a read-only disk as much as a read-only
// file) falls back to write-only, then to read-only access.
Error OpenRawBytes(host::FileServices& host, const host::Resolved& entry, host::Creation creation, bool readOnly,
                   bool& canRead, bool& canWrite, int& handle) {
  bool mayFallBack = creation != host::Creation::MustBeNew;
  canRead = canWrite = true;
  if (readOnly && mayFallBack) {
    canWrite = false;
    return host.OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
  }
  Error error = host.OpenHostFile(entry, host::Access::ReadWrite, creation, false, handle);
  if (!IsRefusal(error) || !mayFallBack) return error;
  canRead = false;
  error = host.OpenHostFile(entry, host::Access::Write, creation, false, handle);
  if (!IsRefusal(error)) return error;
  canRead = true;
  canWrite = false;
  return host.OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
}

// The entry a file is opened as: a name that is whole (not cut to the length the
// system takes: its first characters may well name another file), without
// wildcards, that leads into an existing directory and names no directory itself.
host::Resolved EntryToOpen(Disk& disk, std::string_view name) {
  if (name.empty() || HasWildcard(name) || name.size() > kMaxNameLength)
    Fail(Error::kBadFileName, "OpenFile", name.substr(0, kMaxNameLength));
  host::Resolved entry;
  Error error = ResolveName(disk, name, entry, "OpenFile");
  if (!Failed(error) && entry.name.empty()) error = Error::kAccessRefused;  // a directory
  if (Failed(error)) Fail(error, "OpenFile", name);
  return entry;
}

File OpenResolved(Disk& disk, const host::Resolved& entry, std::string_view name, OpenMode mode,
                  host::Creation creation) {
  host::FileServices& host = Tables::HostOf(disk);
  Error error = Error::kNone;
  FileIdentity found;
  if (entry.exists && creation != host::Creation::MustBeNew) {
    if (Failed(error = host.IdentifyHostEntry(entry, host::Links::Follow, found))) Fail(error, "OpenFile", name);
    if (found.type != EntryType::File) Fail(Error::kAccessRefused, "OpenFile", name);
  }
  bool writable = HasWriteBit(found);
  int handle = -1;
  bool canRead = true, canWrite = true;
  switch (mode) {
    case OpenMode::Input:
      if (!entry.exists) Fail(Error::kFileNotFound, "OpenFile", name);
      error = host.OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
      break;
    case OpenMode::Output:
      if (entry.exists && creation != host::Creation::MustBeNew && !writable)
        Fail(Error::kAccessRefused, "OpenFile", name);
      error = host.OpenHostFile(entry, host::Access::Write, creation, true, handle);
      break;
    case OpenMode::RawBytes:
      error = OpenRawBytes(host, entry, creation, entry.exists && !writable, canRead, canWrite, handle);
      break;
  }
  if (error == Error::kAnotherUsersEntry) return File();
  if (error == Error::kFileNotFound && !entry.exists) error = Error::kPathNotFound;
  if (Failed(error)) Fail(error, "OpenFile", name);
  return TakeSlot(disk, handle, mode, canRead, canWrite, name);
}

File Open(Disk& disk, std::string_view name, OpenMode mode, host::Creation creation) {
  return OpenResolved(disk, EntryToOpen(disk, name), name, mode, creation);
}

}  // namespace

File OpenFile(Disk& disk, std::string_view name, OpenMode mode) {
  return Open(disk, name, mode, host::Creation::OpenOrCreate);
}

Error TryOpenInput(Disk& disk, std::string_view name, File& file) {
  file = File();
  if (name.empty() || HasWildcard(name) || name.size() > kMaxNameLength) return Error::kBadFileName;
  host::FileServices& host = Tables::HostOf(disk);
  host::Resolved entry;
  Error error = LookUpName(disk, name, entry);
  if (error == Error::kPathNotFound) return Error::kFileNotFound;
  if (Failed(error)) return error;
  // What FindFile counts as a file: a regular file, or a link to one, whose name
  // does not begin with ".".
  if (!entry.exists || entry.name.empty() || entry.name[0] == '.') return Error::kFileNotFound;
  FileIdentity found;
  if (Failed(error = host.IdentifyHostEntry(entry, host::Links::Follow, found))) return error;
  if (found.type != EntryType::File) return Error::kFileNotFound;
  if (FreeSlot(disk) == nullptr) return Error::kTooManyFiles;
  int handle = -1;
  if (Failed(error = host.OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle)))
    return error;
  file = TakeSlot(disk, handle, OpenMode::Input, true, false, name);
  StateOf(file, "OpenFile").keepsReadFailure = true;
  return Error::kNone;
}

File CreateReplacement(Disk& disk, std::string_view name) {
  host::Resolved entry = EntryToOpen(disk, name);
  // A free slot first: the hidden file must never be left without one that removes it.
  if (FreeSlot(disk) == nullptr) Fail(Error::kTooManyFiles, "OpenFile", name);
  std::string hidden;
  int handle = -1;
  if (Error error = Tables::HostOf(disk).CreateReplacementFile(entry, hidden, handle); Failed(error))
    Fail(error, "OpenFile", name);
  File file = TakeSlot(disk, handle, OpenMode::Output, false, true, name);
  OpenState& state = StateOf(file, "OpenFile");
  state.hiddenName = hidden;
  state.replaced = entry;
  return file;
}

void ReplaceFile(File& file) {
  OpenState& state = StateOf(file, "WriteText");
  if (state.hiddenName.empty()) Fail(Error::kSystem, "WriteText", state.name);
  WriteBackOrFail(state, "WriteText");
  if (Error error = state.host->FlushHostFile(state.handle); Failed(error)) Fail(error, "WriteText", state.name);
  if (Error error = state.host->ReplaceHostFile(state.handle, state.replaced, state.hiddenName); Failed(error))
    Fail(error, "RenameFile", state.name);
  state.hiddenName.clear();
  if (Error error = state.host->FlushHostDirectory(state.replaced); Failed(error))
    Fail(error, "RenameFile", state.name);
  CloseFile(file);
}

namespace {

File CreateNew(Disk& disk, const host::Resolved& entry, std::string_view name, OpenMode mode) {
  File file = OpenResolved(disk, entry, name, mode, host::Creation::MustBeNew);
  if (IsOpen(file)) {
    OpenState& state = StateOf(file, "OpenFile");
    state.dropAtFatalEnd = true;
    // Where it was made, by the spelling it was made under: a name of another
    // letter case that comes later is not this file.
    state.created = entry;
  }
  return file;
}

}  // namespace

File CreateNewFile(Disk& disk, std::string_view name, OpenMode mode) {
  return CreateNew(disk, EntryToOpen(disk, name), name, mode);
}

File CreateNewFile(Disk& disk, const ExactName& name, OpenMode mode) {
  if (!name.entry || name.entry->name.empty()) Fail(Error::kBadFileName, "OpenFile", name.name);
  return CreateNew(disk, *name.entry, name.name, mode);
}

File OpenFile(Disk& disk, const ExactName& name) {
  if (!name.entry || name.entry->name.empty()) Fail(Error::kFileNotFound, "OpenFile", name.name);
  if (IdentityUnder(disk, name).type == EntryType::Missing) Fail(Error::kFileNotFound, "OpenFile", name.name);
  host::Resolved entry = *name.entry;
  entry.exists = true;
  return OpenResolved(disk, entry, name.name, OpenMode::Input, host::Creation::MustExist);
}

ExactName ExactNameOf(File& file) {
  OpenState& state = StateOf(file, "OpenFile");
  if (!state.created.directory) Fail(Error::kSystem, "OpenFile", state.name);
  return {state.name, std::make_shared<const host::Resolved>(state.created)};
}

void KeepFile(File& file) { StateOf(file, "OpenFile").dropAtFatalEnd = false; }

void WriteBackFile(File& file) { WriteBackOrFail(StateOf(file, "WriteText"), "WriteText"); }

// Asked of the host each time: no tool asks it in a loop, and a raw byte file that
// kept a length of its own would cost every sort index a look when it opens.
int64_t FileLength(File& file) {
  OpenState& state = StateOf(file, "FileLength");
  WriteBackOrFail(state, "FileLength");
  int64_t length = 0;
  if (Error error = state.host->HostFileLength(state.handle, length); Failed(error))
    Fail(error, "FileLength", state.name);
  return length;
}

void CommitFile(File& file) {
  OpenState& state = StateOf(file, "WriteText");
  WriteBackOrFail(state, "WriteText");
  if (Error error = state.host->FlushHostFile(state.handle); Failed(error)) Fail(error, "WriteText", state.name);
}

void CloseFile(File& file) {
  OpenState* state = SlotOf(file);
  file = File();
  if (state != nullptr) CloseState(*state, true);
}

void CloseAllFiles(Disk& disk) { Tables::CloseAll(disk, true); }

std::string_view FileName(const File& file) {
  const OpenState* state = SlotOf(file);
  return state == nullptr ? std::string_view() : std::string_view(state->name);
}

}  // namespace rost
