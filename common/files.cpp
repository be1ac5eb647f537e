/*
 * Gives the tools their program start and end, their operations on names, and their open files,
 * all on top of host::Current(). An open file is a slot of gFiles; the File that a caller holds
 * carries the slot number and, in raw byte mode, a pointer to the slot's recently used windows.
 * Input and output modes go through one block each, raw byte mode through aligned windows, so
 * written bytes can wait in memory and must pass through WriteBack before the file is flushed,
 * closed or accessed around its buffers. An error given to Fail ends the run in FatalError, which
 * closes every slot without a second report.
 */
#include "files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dospath.h"
#include "host/host.h"

namespace rost {

namespace {

constexpr size_t kMaxOpenFiles = 8;
constexpr size_t kMaxNameLength = 255;
// The refusal of a run as the superuser without an explicit drive C:.
constexpr std::string_view kSuperuserNeedsDriveC =
    "* Error: Running as root needs DOS_DRIVE_C to be set (DOS_DRIVE_C=/ maps the whole host).";
// Line reading and writing go through blocks of this size.
constexpr size_t kBlockSize = 256 * 1024;
// Raw byte mode keeps a few aligned windows of the file, so that neighbouring
// record reads and writes cost no system call. Dirty windows are written back
// when they are replaced and when the file is closed or the run ends. A sort of
// fixed-length records in place needs one window per scan, and a range of
// records that fits in all of them is sorted without going to the file again. On
// such a sort of a million records, sizes of 256 KiB to 1 MiB and three or four
// windows took the same time within a few per cent. (The sort index is read and
// written in blocks of its own, past the windows: ReadBlockAt, WriteBlockAt.)
constexpr size_t kWindowSize = 512 * 1024;
constexpr size_t kWindowCount = 4;
static_assert((kWindowSize & (kWindowSize - 1)) == 0, "windows are aligned by masking");
static_assert(kWindowCount > 2, "a window that is not one of the two used last is replaced");
// Blocks that the host copies file data into or out of start on a page
// boundary: its copy into a block that does not is several times slower.
constexpr size_t kBlockAlignment = 4096;

// Memory from the aligned form of operator new[] has to go back through the aligned operator
// delete[] with the same alignment, which the default deleter of unique_ptr does not do for char.
struct BlockFree {
  void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t(kBlockAlignment)); }
};
using Block = std::unique_ptr<char[], BlockFree>;

// The nothrow form gives null instead of an exception, so that lack of memory ends in the fatal
// error report like other failures. The bytes are not initialised.
Block NewBlock(size_t size) {
  Block block(static_cast<char*>(::operator new[](size, std::align_val_t(kBlockAlignment), std::nothrow)));
  if (!block) FatalError(err::kNoMemory, "OpenFile");
  return block;
}

// base is -1 while a window is unused.
struct Window : RawWindow {
  size_t valid = 0;         // bytes of the file that the window holds
  // The value of useClock at the last WindowAt for this window. The clock is raised before it is
  // stored, so 0 means never used.
  uint64_t lastUse = 0;
  Block block;
};

bool IsDirty(const Window& window) { return window.dirtyFrom < window.dirtyTo; }

// The dirty range runs from dirtyFrom up to, but not including, dirtyTo. These two values make it
// empty and let the minimum and maximum in MarkDirty take the bounds of the next write unchanged.
void MarkClean(Window& window) {
  window.dirtyFrom = SIZE_MAX;
  window.dirtyTo = 0;
}

// What a slot knows about its file. Assigning OpenState() frees the slot and, through the Block
// members, its memory. `recent` points into `windows` of the same object, so a state in use must
// not be moved to another slot.
struct OpenState {
  bool open = false;
  int handle = -1;
  OpenMode mode = OpenMode::Input;
  bool canRead = false, canWrite = false;
  Text name;                // the DOS name the tools gave
  // In input mode this is where the next host read starts, which can be ahead of what the tool has
  // taken. In output mode it is where the first byte waiting in `out` belongs.
  int64_t position = 0;     // next byte to read or write
  // input mode
  Block in;
  // The bytes read but not yet taken lie in `in` from inFrom up to inTo. inEnd is set once the
  // host delivers zero bytes, and stops further reads.
  size_t inFrom = 0, inTo = 0;
  bool inEnd = false;
  // output mode
  Block out;
  size_t outUsed = 0;
  // a replacement (CreateReplacement): its hidden name until ReplaceFile
  host::Resolved replaced;
  // Not empty means that the file has not taken its final name yet, and CloseState then deletes it
  // instead of writing it back.
  std::string hiddenName;
  // raw byte mode
  int64_t length = 0;
  uint64_t useClock = 0;
  Window windows[kWindowCount];
  RecentWindows recent;
  // Holds a read that crosses a window border, as such a range is not contiguous in memory. The
  // next such read overwrites it.
  std::vector<char> scratch;
};

OpenState gFiles[kMaxOpenFiles];
int gExitStatus = 0;
// Set when the first fatal error starts its report, so that a failure during the report or the
// closing of files does not start another.
bool gInFatalError = false;

// The short path of ReadBytesAt and WriteBytesAt serves what the window holds of
// the file; writes only where the window can also be read, since a write-only
// file has no window filled from it.
void SetLimits(const OpenState& state, Window& window) {
  // Must run after each change of base or valid. An unused window has base -1 and nothing held, so
  // both limits are -1 and lie below every real position. In a read-only file writeEnd equals
  // base, which leaves no room for a short write.
  int64_t held = window.base < 0 ? 0 : static_cast<int64_t>(window.valid);
  window.readEnd = window.base + (state.canRead ? held : 0);
  window.writeEnd = window.base + (state.canRead && state.canWrite ? held : 0);
}

// The range test comes before the index. CloseFile sets the slot to -1, so using a File after
// closing it ends the run here with the name of the operation.
OpenState& StateOf(File& file, const char* operation) {
  if (file.slot < 0 || file.slot >= static_cast<int>(kMaxOpenFiles) || !gFiles[file.slot].open)
    FatalError(err::kSystem, operation);
  return gFiles[file.slot];
}

Text Where(const char* operation, std::string_view name) { return Concat({operation, " ", name}); }

[[noreturn]] void Fail(Error number, const char* operation, std::string_view name) {
  FatalError(number, Where(operation, name));
}

// Ordinary files: regular files (or links to one inside the drive) whose name does
// not begin with ".".
bool IsOrdinaryFile(const host::Resolved& where, const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  host::EntryInfo info;
  return !Failed(host::Current().Inspect(where.Sibling(name), info)) && info.kind == host::EntryKind::Regular;
}

// The directory part and the last component of a pattern, resolved.
struct Search {
  Error error = Error::kNone;
  host::Resolved where;
  std::string pattern;  // the last component as given
};

// With a wildcard, only the directory part is resolved and the last component is kept for
// matching: "LISTS\*.LST" resolves "LISTS\" and keeps "*.LST", while a bare "*.LST" resolves ".".
// Without a wildcard the whole name is resolved, and the pattern becomes the name that ResolvePath
// found.
Search ResolveSearch(std::string_view text) {
  Search search;
  Text pattern(text);
  // "C:" becomes "C:*.*" and so takes the wildcard way below.
  if (EndsInDirectory(pattern)) pattern += "*.*";
  if (HasWildcard(pattern)) {
    PathParts parts = SplitLastComponent(pattern);
    Text dir = parts.directory.empty() ? Text(".") : parts.directory;
    search.pattern = parts.last;
    search.error = host::Current().ResolvePath(dir, search.where);
    search.where.name.clear();
  } else {
    search.error = host::Current().ResolvePath(pattern, search.where);
    search.pattern = search.where.name;
  }
  return search;
}

// Matching ordinary files of a search, in byte order of the host names.
std::vector<std::string> Matches(const Search& search) {
  std::vector<std::string> found;
  // A search that failed to resolve matches nothing. FindFile relies on this for its empty answer;
  // DeleteFiles tests search.error itself beforehand, to report the real reason.
  if (Failed(search.error) || search.pattern.empty()) return found;
  if (!HasWildcard(search.pattern)) {
    if (search.where.exists && IsOrdinaryFile(search.where, search.where.name))
      found.push_back(search.where.name);
    return found;
  }
  std::vector<std::string> names;
  if (Failed(host::Current().ListDirectory(search.where, names))) return found;
  // The order of ListDirectory is kept, and FindFile returns the first match.
  for (const std::string& name : names)
    if (MatchesPattern(search.pattern, name) && IsOrdinaryFile(search.where, name)) found.push_back(name);
  return found;
}

// Takes over the handle: from here on the slot closes it, or this function does when no slot is
// free. The lowest free slot is used.
File TakeSlot(int handle, OpenMode mode, bool canRead, bool canWrite, std::string_view name, int64_t length) {
  for (size_t k = 0; k < kMaxOpenFiles; ++k) {
    OpenState& state = gFiles[k];
    if (state.open) continue;
    state = OpenState();
    // The slot is marked open and given its handle before the blocks are allocated. If NewBlock
    // ends the run, FatalError finds the handle in the slot and closes it.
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
    file.slot = static_cast<int>(k);
    // The pointer stays good because gFiles never moves its slots; CloseFile clears it again.
    if (mode == OpenMode::RawBytes) file.recent = &state.recent;
    return file;
  }
  host::Current().CloseHostFile(handle);
  Fail(err::kTooManyFiles, "OpenFile", name);
}

// Writes all buffered bytes of a file; Error::kNone or the error number.
Error WriteBack(OpenState& state) {
  // What the host took is dropped from the block even when it reports an error, so that another
  // attempt does not write it twice. With 1000 bytes waiting and 600 written, position grows by
  // 600 and the other 400 move to the front; without an error such a short count is reported as a
  // full disk.
  if (state.mode == OpenMode::Output && state.outUsed > 0) {
    size_t put = 0;
    Error error = host::Current().WriteHostFile(state.handle, state.position, state.out.get(), state.outUsed, put);
    state.position += static_cast<int64_t>(put);
    std::memmove(state.out.get(), state.out.get() + put, state.outUsed - put);
    state.outUsed -= put;
    if (Failed(error)) return error;
    if (state.outUsed > 0) return err::kDiskFull;
  }
  if (state.mode == OpenMode::RawBytes) {
    for (Window& window : state.windows) {
      if (!IsDirty(window)) continue;
      size_t count = window.dirtyTo - window.dirtyFrom;
      size_t put = 0;
      Error error = host::Current().WriteHostFile(state.handle, window.base + static_cast<int64_t>(window.dirtyFrom),
                                                  window.data + window.dirtyFrom, count, put);
      // After a partial write the window stays dirty from the first unwritten byte on. Only a
      // complete write reaches MarkClean.
      window.dirtyFrom += put;
      if (Failed(error)) return error;
      if (put < count) return err::kDiskFull;
      MarkClean(window);
    }
  }
  return Error::kNone;
}

void WriteBackOrFail(OpenState& state, const char* operation) {
  if (Error error = WriteBack(state); Failed(error)) Fail(error, operation, state.name);
}

// Frees the slot in every case. FatalError passes false for reportFailure, since it is already
// reporting an error.
void CloseState(OpenState& state, bool reportFailure) {
  if (!state.open) return;
  // A replacement that never took its name is not kept: its name is hidden and
  // random, and nothing would ever use it.
  if (!state.hiddenName.empty()) {
    (void)host::Current().DeleteReplacementFile(state.handle, state.replaced, state.hiddenName);
    // The handle is closed after the deletion, because DeleteReplacementFile is given it as well
    // as the name.
    host::Current().CloseHostFile(state.handle);
    state = OpenState();
    return;
  }
  // The error is held back until the handle is closed and the slot is free. Fail leads to
  // FatalError, which goes through all slots again and must not find this one still open. The name
  // is copied for the report because the reset clears it.
  Error error = WriteBack(state);
  host::Current().CloseHostFile(state.handle);
  Text name = state.name;
  state = OpenState();
  if (Failed(error) && reportFailure) Fail(error, "CloseFile", name);
}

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
  // At most two of the four windows are recent, so a candidate is always found. Windows never used
  // have lastUse 0 and go before the others, so no content is dropped while one of them is left.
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
  // The old contents are on their way out, so the window is made clean and unused before the read.
  // If the read fails, the closing of files in FatalError then has nothing to write from it.
  MarkClean(window);
  window.base = -1;
  window.valid = 0;
  SetLimits(state, window);
  // With a length of 600000 and base 524288, 75712 bytes are in the file. A base at or past the
  // end gives 0, and the window starts as zeros without a read.
  int64_t inFile = std::max<int64_t>(0, std::min<int64_t>(kWindowSize, state.length - base));
  size_t got = 0;
  if (inFile > 0) {
    if (!state.canRead) Fail(err::kAccessRefused, "ReadBytes", state.name);
    Error error = host::Current().ReadHostFile(state.handle, base, window.data, static_cast<size_t>(inFile), got);
    if (Failed(error)) Fail(error, "ReadBytes", state.name);
    // valid follows the length known here and not `got`: the file on the disk can still be shorter
    // while written bytes wait in other windows.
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
  // kWindowSize is a power of two, so clearing the low bits rounds down to a window border:
  // position 1300000 gives base 1048576, with offset 251424 inside the window.
  int64_t base = position & ~static_cast<int64_t>(kWindowSize - 1);
  Window* found = nullptr;
  for (Window& window : state.windows)
    if (window.base == base) found = &window;
  // Loading only when no window has this base keeps each part of the file in one window at most.
  // Two copies could differ after a write.
  if (found == nullptr) found = &LoadWindow(state, base);
  found->lastUse = ++state.useClock;
  RawWindow*(&recent)[2] = state.recent.windows;
  // If `found` was second, the two change places. If it is new, the older one drops out and can be
  // replaced by a later load.
  if (recent[0] != found) {
    recent[1] = recent[0];
    recent[0] = found;
  }
  return *found;
}

}  // namespace

// ---- the process

void StartProgram(int argc, char** argv) {
  // The arguments have to be set first, because the test for help and version below reads them
  // through CommandTail.
  host::Current().SetArguments(argc, argv);
  host::Current().PrepareSignals();
  gExitStatus = 0;
  // Without DOS_DRIVE_C, drive C: is the whole host: as the superuser, that must be
  // asked for, never fallen into. Asking for help or the version touches no file.
  std::string driveC;
  // An empty DOS_DRIVE_C counts as not set.
  if (host::Current().RunsAsSuperuser() && (!host::Current().GetEnvironment("DOS_DRIVE_C", driveC) || driveC.empty()) &&
      UsualFlagOf(CommandTail()) == UsualFlag::None) {
    PrintLine(kSuperuserNeedsDriveC);
    SetExitStatus(1);
    EndProgram();
  }
}

// Joins the arguments with single spaces. Borders between arguments are lost: "a b" and "c" give
// the same tail as "a", "b" and "c".
Text CommandTail() {
  Text tail;
  const auto& args = host::Current().Arguments();
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) tail += ' ';
    tail += args[k];
  }
  return TrimLeading(tail);
}

// The flag has to be the whole tail, so "--help x" is left to the tool as ordinary arguments.
UsualFlag UsualFlagOf(std::string_view tail) {
  if (tail == "--help" || tail == "-h") return UsualFlag::Help;
  if (tail == "--version") return UsualFlag::Version;
  return UsualFlag::None;
}

void SetExitStatus(int status) { gExitStatus = status; }

// Bytes still in memory are written here. If that fails, CloseState goes to FatalError and the run
// ends with status 1, whatever status was set.
void EndProgram() {
  for (OpenState& state : gFiles) CloseState(state, true);
  host::ExitProcess(gExitStatus);
}

void Refuse(std::string_view message) {
  PrintLine(message);
  SetExitStatus(1);
  EndProgram();
}

void FatalError(Error number, std::string_view where) {
  if (!gInFatalError) {
    gInFatalError = true;
    ScreenLineEnd();
    ScreenText(Concat({"Error", NumberText(NumberOf(number)), " in ", where.substr(0, 200)}));
    // The files are closed with reportFailure off, so that what was written still reaches them but
    // a failing write adds no second message.
    for (OpenState& state : gFiles) CloseState(state, false);
  }
  host::ExitProcess(1);
}

// ---- names

Text CurrentDirectory(std::string_view drive) {
  char letter = drive.empty() ? host::Current().CurrentDrive() : UpperCaseByte(drive[0]);
  if (!host::Current().DriveExists(letter)) FatalError(err::kNoDrive, Concat({"CurrentDirectory ", drive}));
  return Concat({Text(1, letter), ":\\", host::Current().CurrentDirectoryOf(letter)});
}

Text DrivePrefixOf(std::string_view name) {
  return HasDrivePrefix(name) ? Text(name.substr(0, 2)) : LeftPart(CurrentDirectory(""), 2);
}

// Returns the bare name without its directory. A missing directory and a directory without a match
// both give the empty text.
Text FindFile(std::string_view pattern) {
  if (pattern.empty()) return Text();
  std::vector<std::string> found = Matches(ResolveSearch(pattern));
  return found.empty() ? Text() : found.front();
}

void DeleteFiles(std::string_view pattern) {
  if (pattern.empty()) FatalError(err::kBadValue, "DeleteFiles");
  Search search = ResolveSearch(pattern);
  if (Failed(search.error)) Fail(search.error, "DeleteFiles", pattern);
  std::vector<std::string> found = Matches(search);
  if (found.empty()) Fail(err::kFileNotFound, "DeleteFiles", pattern);
  // The list of names is complete before the first deletion. The files are then checked and
  // deleted one by one, so a refusal at the third leaves the first two deleted.
  for (const std::string& name : found) {
    host::Resolved entry = search.where.Sibling(name);
    host::EntryInfo info;
    if (Error error = host::Current().Inspect(entry, info); Failed(error)) Fail(error, "DeleteFiles", pattern);
    // Read-only means no write bit at all, also for a process that could delete it anyway.
    if (!info.writable) Fail(err::kAccessRefused, "DeleteFiles", pattern);
    if (Error error = host::Current().DeleteHostFile(entry); Failed(error)) Fail(error, "DeleteFiles", pattern);
  }
}

// Milder than DeleteFiles: a name that does not exist is no error, wildcards are not expanded, and
// the write bits are not checked. Errors are still reported under "DeleteFiles".
void DeleteWorkFile(std::string_view name) {
  host::Resolved entry;
  Error error = host::Current().ResolvePath(Text(name), entry);
  if (!Failed(error) && (!entry.exists || entry.name.empty())) return;
  if (!Failed(error)) error = host::Current().DeleteHostFile(entry);
  if (Failed(error)) Fail(error, "DeleteFiles", name);
}

void RenameFile(std::string_view oldName, std::string_view newName) {
  Text where = Concat({oldName, " to ", newName});
  if (Length(oldName) > kMaxRenameLength || Length(newName) > kMaxRenameLength || HasWildcard(oldName) ||
      HasWildcard(newName))
    FatalError(err::kBadFileName, Concat({"RenameFile ", where}));
  host::Resolved from, to;
  Error error = host::Current().ResolvePath(Text(oldName), from);
  if (!Failed(error) && (!from.exists || from.name.empty())) error = err::kFileNotFound;
  // For the old name a missing directory is reported as a missing file. For the new name, resolved
  // below, kPathNotFound stays as it is.
  if (error == err::kPathNotFound) error = err::kFileNotFound;
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
  error = host::Current().ResolvePath(Text(newName), to);
  // The first error found is kept, so a target on another drive gives kOtherDrive even when its
  // name is also taken.
  if (!Failed(error) && from.drive != to.drive) error = err::kOtherDrive;
  if (!Failed(error) && (to.exists || to.name.empty())) error = err::kNameExists;
  if (!Failed(error)) error = host::Current().RenameHostFile(from, to);
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
}

// Compares the device and inode numbers, so two hard links to one file count as the same. Both are
// needed, because inode numbers repeat between devices. A name that cannot be resolved or does not
// exist is the same as nothing.
bool SameFile(std::string_view left, std::string_view right) {
  host::Resolved a, b;
  if (Failed(host::Current().ResolvePath(Text(left), a)) || Failed(host::Current().ResolvePath(Text(right), b)))
    return false;
  if (!a.exists || !b.exists) return false;
  host::EntryInfo infoA, infoB;
  if (Failed(host::Current().Inspect(a, infoA)) || Failed(host::Current().Inspect(b, infoB))) return false;
  return infoA.kind != host::EntryKind::Missing && infoA.device == infoB.device && infoA.inode == infoB.inode;
}

// Describes where a name leads, also for a file that does not exist yet, so that SamePlace can
// compare two targets before they are created. `valid` stays false when the name, its directory or
// an existing entry cannot be looked up.
HostPlace PlaceOf(std::string_view name) {
  HostPlace place;
  host::Resolved entry;
  host::EntryInfo directory, file;
  if (Failed(host::Current().ResolvePath(Text(name), entry)) ||
      Failed(host::Current().Inspect(entry.Sibling(""), directory)))
    return place;
  if (entry.exists && Failed(host::Current().Inspect(entry, file))) return place;
  place.valid = true;
  place.directoryDevice = directory.device;
  place.directoryInode = directory.inode;
  place.name = entry.name;
  // Names differing only in ASCII case have to compare equal in SamePlace.
  for (char& c : place.name) c = AsciiUpper(c);
  // For a missing entry `file` was never filled, so this rests on the default kind of EntryInfo.
  place.exists = file.kind != host::EntryKind::Missing;
  place.device = file.device;
  place.inode = file.inode;
  return place;
}

// Either the existing files are the same by device and inode, or the directory and the upper-case
// name agree. The second test finds "new.lst" and "NEW.LST" equal before either exists. An invalid
// place equals nothing, not even itself.
bool SamePlace(const HostPlace& left, const HostPlace& right) {
  if (!left.valid || !right.valid) return false;
  if (left.exists && right.exists && left.device == right.device && left.inode == right.inode) return true;
  return left.directoryDevice == right.directoryDevice && left.directoryInode == right.directoryInode &&
         left.name == right.name;
}

// Keeps the directory part as given and changes just the last component: "lists\sales.lst" becomes
// "lists\Sales.LST" if the entry was found under that spelling. A name that cannot be resolved
// comes back unchanged.
Text StoredName(std::string_view name) {
  host::Resolved entry;
  if (Failed(host::Current().ResolvePath(Text(name), entry)) || !entry.exists || entry.name.empty()) return Text(name);
  return Concat({SplitLastComponent(name).directory, entry.name});
}

// ---- open files

namespace {

bool IsRefusal(Error error) { return error == err::kAccessRefused || error == err::kLocked; }

File Open(std::string_view givenName, OpenMode mode, host::Creation creation) {
  // A name is not cut to the length the system takes: its first characters may
  // well name another file.
  if (givenName.empty() || HasWildcard(givenName) || givenName.size() > kMaxNameLength)
    Fail(err::kBadFileName, "OpenFile", givenName.substr(0, kMaxNameLength));
  std::string_view name = givenName;
  host::Resolved entry;
  Error error = host::Current().ResolvePath(Text(name), entry);
  if (!Failed(error) && entry.name.empty()) error = err::kAccessRefused;  // a directory
  if (Failed(error)) Fail(error, "OpenFile", name);
  host::EntryInfo info;
  // `info` is filled only under this condition, so the tests of info.writable below repeat it
  // before they look.
  if (entry.exists && creation != host::Creation::MustBeNew) {
    if (Failed(error = host::Current().Inspect(entry, info))) Fail(error, "OpenFile", name);
    if (info.kind != host::EntryKind::Regular) Fail(err::kAccessRefused, "OpenFile", name);
  }
  if (creation == host::Creation::MustBeNew && entry.exists) Fail(err::kNameExists, "OpenFile", name);
  int handle = -1;
  bool canRead = true, canWrite = true;
  switch (mode) {
    case OpenMode::Input:
      if (!entry.exists) Fail(err::kFileNotFound, "OpenFile", name);
      canWrite = false;
      error = host::Current().OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
      break;
    case OpenMode::Output:
      if (entry.exists && creation != host::Creation::MustBeNew && !info.writable)
        Fail(err::kAccessRefused, "OpenFile", name);
      canRead = false;
      error = host::Current().OpenHostFile(entry, host::Access::Write, creation, true, handle);
      break;
    case OpenMode::RawBytes:
      // A file without write permission is opened for reading at once. Later writes are then
      // refused through canWrite.
      if (entry.exists && creation != host::Creation::MustBeNew && !info.writable) {
        canWrite = false;
        error = host::Current().OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
        break;
      }
      error = host::Current().OpenHostFile(entry, host::Access::ReadWrite, creation, false, handle);
      // Any refusal of read and write access (a read-only disk as much as a
      // read-only file) falls back to write-only, then to read-only access.
      if (IsRefusal(error) && creation != host::Creation::MustBeNew) {
        canRead = false;
        error = host::Current().OpenHostFile(entry, host::Access::Write, creation, false, handle);
        if (IsRefusal(error)) {
          canRead = true;
          canWrite = false;
          error = host::Current().OpenHostFile(entry, host::Access::Read, host::Creation::MustExist, false, handle);
        }
      }
      break;
  }
  // Opening was allowed to create the entry in this case or had already failed above, so "not
  // found" can only mean that the directory is missing.
  if (error == err::kFileNotFound && !entry.exists) error = err::kPathNotFound;
  if (Failed(error)) Fail(error, "OpenFile", name);
  int64_t length = 0;
  if (mode == OpenMode::RawBytes) {
    if (Failed(error = host::Current().HostFileLength(handle, length))) {
      // No slot holds the handle yet, so FatalError could not close it.
      host::Current().CloseHostFile(handle);
      Fail(error, "OpenFile", name);
    }
  }
  return TakeSlot(handle, mode, canRead, canWrite, givenName, length);
}

}  // namespace

File OpenFile(std::string_view name, OpenMode mode) { return Open(name, mode, host::Creation::OpenOrCreate); }

// The tools write to a file with a hidden name, and the file under `name` stays as it was until
// ReplaceFile. If the run ends earlier, CloseState removes the hidden file.
File CreateReplacement(std::string_view name) {
  if (name.empty() || HasWildcard(name) || name.size() > kMaxNameLength)
    Fail(err::kBadFileName, "OpenFile", name.substr(0, kMaxNameLength));
  host::Resolved entry;
  Error error = host::Current().ResolvePath(Text(name), entry);
  if (!Failed(error) && entry.name.empty()) error = err::kAccessRefused;  // a directory
  if (Failed(error)) Fail(error, "OpenFile", name);
  // A free slot first: the hidden file must never be left without one that removes it.
  bool free = std::any_of(std::begin(gFiles), std::end(gFiles), [](const OpenState& s) { return !s.open; });
  if (!free) Fail(err::kTooManyFiles, "OpenFile", name);
  std::string hidden;
  int handle = -1;
  if (Failed(error = host::Current().CreateReplacementFile(entry, hidden, handle))) Fail(error, "OpenFile", name);
  File file = TakeSlot(handle, OpenMode::Output, false, true, name, 0);
  OpenState& state = gFiles[file.slot];
  // From here on CloseState treats the slot as a replacement and deletes the file unless
  // ReplaceFile clears this name.
  state.hiddenName = hidden;
  state.replaced = entry;
  return file;
}

void ReplaceFile(File& file) {
  OpenState& state = StateOf(file, "ReplaceFile");
  if (state.hiddenName.empty()) Fail(err::kSystem, "ReplaceFile", state.name);
  // The contents go to the host and then to the disk before the name changes hands. In the other
  // order a crash could leave the final name on an incomplete file.
  WriteBackOrFail(state, "ReplaceFile");
  if (Error error = host::Current().FlushHostFile(state.handle); Failed(error)) Fail(error, "ReplaceFile", state.name);
  if (Error error = host::Current().ReplaceHostFile(state.handle, state.replaced, state.hiddenName); Failed(error))
    Fail(error, "ReplaceFile", state.name);
  // Must be cleared before CloseFile, or CloseState would treat the file as an unused replacement.
  // The directory and the name are copied because closing resets the slot.
  state.hiddenName.clear();
  host::Resolved directory = state.replaced;
  Text name = state.name;
  CloseFile(file);
  // The changed name is an entry of the directory, which flushing the file itself does not cover.
  if (Error error = host::Current().FlushHostDirectory(directory); Failed(error)) Fail(error, "ReplaceFile", name);
}

File CreateNewFile(std::string_view name, OpenMode mode) { return Open(name, mode, host::Creation::MustBeNew); }

namespace {

// A read that leaves the window used last, or spans two windows.
std::string_view ReadBytesFromWindows(OpenState& state, int64_t start, int count) {
  // Clips the read to the file: with length 100, start 90 and count 20, 10 bytes are returned. A
  // start past the end gives an empty view.
  int64_t available = std::max<int64_t>(0, state.length - start);
  size_t n = static_cast<size_t>(std::min<int64_t>(count, available));
  if (n == 0) return {};
  Window& first = WindowAt(state, start);
  size_t offset = static_cast<size_t>(start - first.base);
  // The view points into the window without a copy, so it holds only until the window is replaced
  // or written to.
  if (offset + n <= kWindowSize) return std::string_view(first.data + offset, n);
  state.scratch.resize(n);
  size_t done = 0;
  // With start 524280 and 20 bytes, the first turn copies 8 bytes up to the window border and the
  // second copies 12 from the next window. Each turn copies before WindowAt is called again, so
  // ranges longer than all windows together work too.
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
  // One range covers all writes to the window: bytes 10 to 20 and 100 to 110 leave 10 to 110
  // dirty. What lies between is written back too, which changes nothing, as the window holds the
  // file's own bytes there.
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
    // A write behind the held bytes leaves a gap that becomes part of the file: with valid 100 and
    // from 150, bytes 100 to 149 are set to zero before MarkDirty raises valid past them.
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

// Reads and writes around the windows need this first: waiting bytes must be in the file before a
// block read, and old window contents must not be served after a block write. The memory of the
// windows is kept for the next load.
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

// Returns the number of bytes delivered, which can be below `count` at the end of the file. The
// rest of `bytes` is not filled.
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
  // Leaves before LeaveWindows, so that writing nothing does not cost the windows their contents.
  if (bytes.empty()) return;
  LeaveWindows(state, "WriteBytes");
  size_t put = 0;
  Error error = host::Current().WriteHostFile(state.handle, position, bytes.data(), bytes.size(), put);
  if (Failed(error)) Fail(error, "WriteBytes", state.name);
  if (put < bytes.size()) Fail(err::kDiskFull, "WriteBytes", state.name);
  state.length = std::max(state.length, position + static_cast<int64_t>(bytes.size()));
}

// The position moves by the bytes delivered, not by `count`, so it stops at the end of the file.
// The view may point into a window or into scratch, so it must be used before the next access to
// this file.
std::string_view ReadBytesInPlace(File& file, int count) {
  OpenState& state = RawStateOf(file, "ReadBytes");
  std::string_view bytes = ReadBytesAt(file, state.position, count);
  state.position += static_cast<int64_t>(bytes.size());
  return bytes;
}

// The copy into a Text lets the result outlive later reads.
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
  // The position may lie past the end: a read there gives nothing, and a write leaves a gap that
  // reads as zero.
  state.position = position;
}

int64_t FileLength(File& file) {
  OpenState& state = StateOf(file, "FileLength");
  // In raw byte mode the state's length already counts bytes waiting in windows. In the other
  // modes the host is asked, so the output block has to be written first.
  if (state.mode == OpenMode::RawBytes) return state.length;
  WriteBackOrFail(state, "FileLength");
  int64_t length = 0;
  if (Error error = host::Current().HostFileLength(state.handle, length); Failed(error))
    Fail(error, "FileLength", state.name);
  return length;
}

void CommitFile(File& file) {
  OpenState& state = StateOf(file, "CommitFile");
  // The host can flush only what it has been given, so the buffers are emptied first.
  WriteBackOrFail(state, "CommitFile");
  if (Error error = host::Current().FlushHostFile(state.handle); Failed(error)) Fail(error, "CommitFile", state.name);
}

// Closing twice does no harm, because the slot number is cleared at the first call. It is cleared
// before CloseState, which may end the run.
void CloseFile(File& file) {
  if (file.slot < 0 || file.slot >= static_cast<int>(kMaxOpenFiles)) return;
  OpenState& state = gFiles[file.slot];
  file.slot = -1;
  file.recent = nullptr;
  CloseState(state, true);
}

void CloseAllFiles() {
  for (OpenState& state : gFiles) CloseState(state, true);
}

// The view points into the slot and is good until the file is closed.
std::string_view FileName(const File& file) {
  if (file.slot < 0 || file.slot >= static_cast<int>(kMaxOpenFiles)) return {};
  return gFiles[file.slot].name;
}

// Shows the next bytes without taking them. A negative count counts as 0, and fewer bytes come
// back near the end of the file or when more than a block is wanted.
std::string_view PeekInput(File& file, int count) {
  size_t wanted = static_cast<size_t>(std::max(count, 0));
  return InputAheadAtLeast(file, wanted).substr(0, wanted);
}

void RewindFile(File& file) {
  OpenState& state = StateOf(file, "RewindFile");
  if (state.mode != OpenMode::Input) Fail(err::kSystem, "RewindFile", state.name);
  state.position = 0;
  state.inFrom = state.inTo = 0;
  // Without this, a file read to its end would go on looking empty, since InputAhead does not read
  // again once the end is set.
  state.inEnd = false;
}

// ---- identities

namespace {

FileIdentity IdentityFrom(const host::Identity& found) {
  FileIdentity identity;
  // The link test comes first, so a link is reported as a link whatever kind of entry was found.
  identity.type = found.link ? EntryType::Link
                  : found.kind == host::EntryKind::Missing ? EntryType::Missing
                  : found.kind == host::EntryKind::Regular ? EntryType::File
                                                           : EntryType::Other;
  identity.device = found.device;
  identity.inode = found.inode;
  identity.size = found.size;
  identity.modified = found.modified;
  identity.changed = found.changed;
  identity.mode = found.mode;
  identity.owner = found.owner;
  identity.group = found.group;
  return identity;
}

// Read and write for the owner, nothing for the group and others.
constexpr uint32_t kPrivateMode = 0600;

}  // namespace

FileIdentity IdentityOf(File& file) {
  OpenState& state = StateOf(file, "IdentityOf");
  host::Identity found;
  if (Error error = host::Current().IdentifyHostFile(state.handle, found); Failed(error))
    Fail(error, "IdentityOf", state.name);
  return IdentityFrom(found);
}

// A name that cannot be resolved or does not exist gives the default identity. Only an entry that
// was found but cannot be identified ends the run.
FileIdentity IdentityUnder(std::string_view name) {
  host::Resolved entry;
  if (Failed(host::Current().ResolvePath(Text(name), entry)) || !entry.exists || entry.name.empty())
    return FileIdentity();
  host::Identity found;
  if (Error error = host::Current().IdentifyHostEntry(entry, found); Failed(error)) Fail(error, "IdentityUnder", name);
  return IdentityFrom(found);
}

void TakeAccessOf(File& file, const FileIdentity& model) {
  OpenState& state = StateOf(file, "TakeAccessOf");
  if (Error error = host::Current().GiveAccess(state.handle, model.mode, model.owner, model.group); Failed(error))
    Fail(error, "TakeAccessOf", state.name);
}

void TakePrivateAccess(File& file) {
  OpenState& state = StateOf(file, "TakePrivateAccess");
  host::Identity own;
  Error error = host::Current().IdentifyHostFile(state.handle, own);
  // Passes the file's present owner and group back, so that only the mode changes.
  if (!Failed(error)) error = host::Current().GiveAccess(state.handle, kPrivateMode, own.owner, own.group);
  if (Failed(error)) Fail(error, "TakePrivateAccess", state.name);
}

void CommitDirectoryOf(std::string_view name) {
  host::Resolved entry;
  Error error = host::Current().ResolvePath(Text(name), entry);
  if (!Failed(error)) error = host::Current().FlushHostDirectory(entry);
  if (Failed(error)) Fail(error, "CommitDirectory", name);
}

// A false result means that the lock was not taken although no error occurred, and leaves the
// decision to the caller. Errors end the run.
bool LockWorkFiles(std::string_view name) {
  host::Resolved entry;
  Error error = host::Current().ResolvePath(Text(name), entry);
  if (!Failed(error) && entry.name.empty()) error = err::kBadFileName;
  bool taken = false;
  if (!Failed(error)) error = host::Current().LockHostFile(entry, taken);
  if (Failed(error)) Fail(error, "LockWorkFiles", name);
  return taken;
}

// ---- buffered line input and output

std::string_view InputAhead(File& file) {
  OpenState& state = StateOf(file, "ReadLine");
  if (state.mode != OpenMode::Input) Fail(err::kSystem, "ReadLine", state.name);
  // The block is filled again only when all of it has been taken, so bytes not yet taken are never
  // overwritten. An empty view therefore means the end of the file.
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
  // Taking more than is there stops at inTo, which keeps inFrom from passing it.
  state.inFrom = std::min(state.inTo, state.inFrom + count);
}

std::string_view InputAheadAtLeast(File& file, size_t count) {
  OpenState& state = StateOf(file, "ReadLine");
  if (state.mode != OpenMode::Input) Fail(err::kSystem, "ReadLine", state.name);
  // More than a block can never be ahead. Without this limit a full block would lead to a read of
  // zero bytes, which the loop would take for the end of the file.
  count = std::min(count, kBlockSize);
  // Loops because a host read may deliver less than asked. With inFrom 262000 and inTo 262144, 144
  // bytes move to the front and up to 262000 are read behind them.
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
  if (state.mode != OpenMode::Output) Fail(err::kSystem, "WriteText", state.name);
  // Waiting bytes go out before new ones that no longer fit, which keeps their order: with 200000
  // waiting and 100000 new, the 200000 are written and the new ones start an empty block.
  if (state.outUsed + bytes.size() > kBlockSize) WriteBackOrFail(state, "WriteText");
  // Text of a block or more goes straight to the host. The output block is empty at this point, as
  // anything waiting together with this much text was over the limit above, so position is the
  // right place.
  if (bytes.size() >= kBlockSize) {
    size_t put = 0;
    Error error = host::Current().WriteHostFile(state.handle, state.position, bytes.data(), bytes.size(), put);
    state.position += static_cast<int64_t>(put);
    if (Failed(error)) Fail(error, "WriteText", state.name);
    if (put < bytes.size()) Fail(err::kDiskFull, "WriteText", state.name);
    return;
  }
  std::memcpy(state.out.get() + state.outUsed, bytes.data(), bytes.size());
  state.outUsed += bytes.size();
}

}  // namespace rost
