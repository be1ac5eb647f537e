// Open files: the tables of open files, opening, replacing and closing, writing back
// what is buffered, and lengths.
#include "files_table.h"

#include <cstring>

#include "dospath.h"

namespace rost {

using namespace file_table;

namespace file_table {

namespace {

// The tables that live, the one made last first.
OpenFiles* gTables = nullptr;

}  // namespace

void Tables::Enrol(OpenFiles& files) {
  files.next_ = gTables;
  if (gTables != nullptr) gTables->previous_ = &files;
  gTables = &files;
}

void Tables::Leave(OpenFiles& files) {
  if (files.previous_ != nullptr) files.previous_->next_ = files.next_;
  if (files.next_ != nullptr) files.next_->previous_ = files.previous_;
  if (gTables == &files) gTables = files.next_;
  files.previous_ = files.next_ = nullptr;
}

void Tables::CloseAll(OpenFiles& files, bool reportFailure) {
  for (size_t k = 0; k < kMaxOpenFiles; ++k) CloseState(files.slots_[k], reportFailure);
}

void Tables::CloseEvery(bool reportFailure) {
  for (OpenFiles* files = gTables; files != nullptr; files = files->next_) CloseAll(*files, reportFailure);
}

void Tables::DropEvery() {
  for (OpenFiles* files = gTables; files != nullptr; files = files->next_)
    for (size_t k = 0; k < kMaxOpenFiles; ++k)
      if (files->slots_[k].open && files->slots_[k].dropAtFatalEnd) CloseState(files->slots_[k], false);
}

Block NewBlock(size_t size) {
  Block block(static_cast<char*>(::operator new[](size, std::align_val_t(kBlockAlignment), std::nothrow)));
  if (!block) FatalError(Error::kNoMemory, "OpenFile");
  return block;
}

namespace {

// The slot of a file, or null when the file has none.
OpenState* SlotOf(const File& file) {
  if (file.files == nullptr || file.slot < 0 || file.slot >= static_cast<int>(kMaxOpenFiles)) return nullptr;
  return &Tables::Slots(*file.files)[file.slot];
}

}  // namespace

OpenState& StateOf(File& file, const char* operation) {
  OpenState* state = SlotOf(file);
  if (state == nullptr || !state->open) FatalError(Error::kSystem, operation);
  return *state;
}

[[noreturn]] void Fail(Error number, const char* operation, std::string_view name) {
  FatalError(number, Concat({operation, " ", name}));
}

}  // namespace file_table

OpenFiles::OpenFiles() : slots_(new OpenState[kMaxOpenFiles]) { Tables::Enrol(*this); }

OpenFiles::~OpenFiles() {
  Tables::Leave(*this);
  Tables::CloseAll(*this, false);
}

namespace {

// A free slot of the table; null when every one is taken.
OpenState* FreeSlot(OpenFiles& files) {
  OpenState* slots = Tables::Slots(files);
  for (size_t k = 0; k < kMaxOpenFiles; ++k)
    if (!slots[k].open) return &slots[k];
  return nullptr;
}

File TakeSlot(OpenFiles& files, int handle, OpenMode mode, bool canRead, bool canWrite, std::string_view name,
              int64_t length) {
  if (OpenState* slot = FreeSlot(files)) {
    OpenState& state = *slot;
    state = OpenState();
    state.open = true;
    state.handle = handle;
    state.mode = mode;
    state.canRead = canRead;
    state.canWrite = canWrite;
    state.name = Text(name);
    state.length = length;
    if (mode == OpenMode::Input) state.in = NewBlock(kBlockSize);
    if (mode == OpenMode::Output) state.out = NewBlock(kBlockSize);
    File file;
    file.files = &files;
    file.slot = static_cast<int>(slot - Tables::Slots(files));
    return file;
  }
  host::Current().CloseHostFile(handle);
  Fail(Error::kTooManyFiles, "OpenFile", name);
}

}  // namespace

namespace file_table {

// Writes all buffered bytes of a file; Error::kNone or the error number.
Error WriteBack(OpenState& state) {
  if (state.mode == OpenMode::Output && state.outUsed > 0) {
    size_t put = 0;
    Error error = host::Current().WriteHostFile(state.handle, state.position, state.out.get(), state.outUsed, put);
    state.position += static_cast<int64_t>(put);
    std::memmove(state.out.get(), state.out.get() + put, state.outUsed - put);
    state.outUsed -= put;
    if (Failed(error)) return error;
    if (state.outUsed > 0) return Error::kDiskFull;
  }
  return Error::kNone;
}

void WriteBackOrFail(OpenState& state, const char* operation) {
  if (Error error = WriteBack(state); Failed(error)) Fail(error, operation, state.name);
}

void CloseState(OpenState& state, bool reportFailure) {
  if (!state.open) return;
  // A replacement that never took its name is not kept: its name is hidden and
  // random, and nothing would ever use it.
  if (!state.hiddenName.empty()) {
    (void)host::Current().DeleteReplacementFile(state.handle, state.replaced, state.hiddenName);
    host::Current().CloseHostFile(state.handle);
    state = OpenState();
    return;
  }
  // A work file that holds no copy still needed goes when the run ends without a
  // report of its close (the fatal error report, a table that goes): it would only
  // fill the disk until the next run. Removed only while its name still holds it.
  if (state.dropAtFatalEnd && !reportFailure) {
    (void)host::Current().DeleteReplacementFile(state.handle, state.created, state.created.name);
    host::Current().CloseHostFile(state.handle);
    state = OpenState();
    return;
  }
  Error error = WriteBack(state);
  host::Current().CloseHostFile(state.handle);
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
Error OpenRawBytes(const host::Resolved& entry, host::Creation creation, bool readOnly, bool& canRead,
                   bool& canWrite, int& handle) {
  bool mayFallBack = creation != host::Creation::MustBeNew;
  canRead = canWrite = true;
  if (readOnly && mayFallBack) {
    canWrite = false;
    return host::Current().OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
  }
  Error error = host::Current().OpenHostFile(entry, host::Access::ReadWrite, creation, false, handle);
  if (!IsRefusal(error) || !mayFallBack) return error;
  canRead = false;
  error = host::Current().OpenHostFile(entry, host::Access::Write, creation, false, handle);
  if (!IsRefusal(error)) return error;
  canRead = true;
  canWrite = false;
  return host::Current().OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
}

File Open(OpenFiles& files, std::string_view givenName, OpenMode mode, host::Creation creation) {
  // A name is not cut to the length the system takes: its first characters may
  // well name another file.
  if (givenName.empty() || HasWildcard(givenName) || givenName.size() > kMaxNameLength)
    Fail(Error::kBadFileName, "OpenFile", givenName.substr(0, kMaxNameLength));
  std::string_view name = givenName;
  host::Resolved entry;
  Error error = ResolveName(name, entry, "OpenFile");
  if (!Failed(error) && entry.name.empty()) error = Error::kAccessRefused;  // a directory
  if (Failed(error)) Fail(error, "OpenFile", name);
  host::EntryInfo info;
  if (entry.exists && creation != host::Creation::MustBeNew) {
    if (Failed(error = host::Current().Inspect(entry, info))) Fail(error, "OpenFile", name);
    if (info.kind != host::EntryKind::Regular) Fail(Error::kAccessRefused, "OpenFile", name);
  }
  int handle = -1;
  bool canRead = true, canWrite = true;
  switch (mode) {
    case OpenMode::Input:
      if (!entry.exists) Fail(Error::kFileNotFound, "OpenFile", name);
      canWrite = false;
      error = host::Current().OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
      break;
    case OpenMode::Output:
      if (entry.exists && creation != host::Creation::MustBeNew && !info.writable)
        Fail(Error::kAccessRefused, "OpenFile", name);
      canRead = false;
      error = host::Current().OpenHostFile(entry, host::Access::Write, creation, true, handle);
      break;
    case OpenMode::RawBytes:
      error = OpenRawBytes(entry, creation, entry.exists && !info.writable, canRead, canWrite, handle);
      break;
  }
  if (error == Error::kAnotherUsersEntry) return File();
  if (error == Error::kFileNotFound && !entry.exists) error = Error::kPathNotFound;
  if (Failed(error)) Fail(error, "OpenFile", name);
  int64_t length = 0;
  if (mode == OpenMode::RawBytes) {
    if (Failed(error = host::Current().HostFileLength(handle, length))) {
      host::Current().CloseHostFile(handle);
      Fail(error, "OpenFile", name);
    }
  }
  return TakeSlot(files, handle, mode, canRead, canWrite, givenName, length);
}

}  // namespace

File OpenFile(OpenFiles& files, std::string_view name, OpenMode mode) {
  return Open(files, name, mode, host::Creation::OpenOrCreate);
}

File CreateReplacement(OpenFiles& files, std::string_view name) {
  if (name.empty() || HasWildcard(name) || name.size() > kMaxNameLength)
    Fail(Error::kBadFileName, "OpenFile", name.substr(0, kMaxNameLength));
  host::Resolved entry;
  Error error = ResolveName(name, entry, "OpenFile");
  if (!Failed(error) && entry.name.empty()) error = Error::kAccessRefused;  // a directory
  if (Failed(error)) Fail(error, "OpenFile", name);
  // A free slot first: the hidden file must never be left without one that removes it.
  if (FreeSlot(files) == nullptr) Fail(Error::kTooManyFiles, "OpenFile", name);
  std::string hidden;
  int handle = -1;
  if (Failed(error = host::Current().CreateReplacementFile(entry, hidden, handle))) Fail(error, "OpenFile", name);
  File file = TakeSlot(files, handle, OpenMode::Output, false, true, name, 0);
  OpenState& state = StateOf(file, "OpenFile");
  state.hiddenName = hidden;
  state.replaced = entry;
  return file;
}

void ReplaceFile(File& file) {
  OpenState& state = StateOf(file, "ReplaceFile");
  if (state.hiddenName.empty()) Fail(Error::kSystem, "ReplaceFile", state.name);
  WriteBackOrFail(state, "ReplaceFile");
  if (Error error = host::Current().FlushHostFile(state.handle); Failed(error)) Fail(error, "ReplaceFile", state.name);
  if (Error error = host::Current().ReplaceHostFile(state.handle, state.replaced, state.hiddenName); Failed(error))
    Fail(error, "ReplaceFile", state.name);
  state.hiddenName.clear();
  host::Resolved directory = state.replaced;
  Text name = state.name;
  CloseFile(file);
  if (Error error = host::Current().FlushHostDirectory(directory); Failed(error)) Fail(error, "ReplaceFile", name);
}

File CreateNewFile(OpenFiles& files, std::string_view name, OpenMode mode) {
  File file = Open(files, name, mode, host::Creation::MustBeNew);
  if (IsOpen(file)) {
    OpenState& state = StateOf(file, "OpenFile");
    state.dropAtFatalEnd = true;
    // Where it was made: the name of its directory, as stored.
    if (Failed(ResolveName(name, state.created, "OpenFile"))) state.dropAtFatalEnd = false;
  }
  return file;
}

void KeepFile(File& file) { StateOf(file, "KeepFile").dropAtFatalEnd = false; }

int64_t FileLength(File& file) {
  OpenState& state = StateOf(file, "FileLength");
  if (state.mode == OpenMode::RawBytes) return state.length;
  WriteBackOrFail(state, "FileLength");
  int64_t length = 0;
  if (Error error = host::Current().HostFileLength(state.handle, length); Failed(error))
    Fail(error, "FileLength", state.name);
  return length;
}

void CommitFile(File& file) {
  OpenState& state = StateOf(file, "CommitFile");
  WriteBackOrFail(state, "CommitFile");
  if (Error error = host::Current().FlushHostFile(state.handle); Failed(error)) Fail(error, "CommitFile", state.name);
}

void CloseFile(File& file) {
  OpenState* state = SlotOf(file);
  file = File();
  if (state != nullptr) CloseState(*state, true);
}

void CloseAllFiles(OpenFiles& files) { Tables::CloseAll(files, true); }

std::string_view FileName(const File& file) {
  const OpenState* state = SlotOf(file);
  return state == nullptr ? std::string_view() : std::string_view(state->name);
}

}  // namespace rost
