// The host layer: the one place that talks to the host system (POSIX on Linux).
//
// Error contract: every operation that can fail returns Error::kNone on success or
// one of the error numbers of errors.h, already mapped from the host's own error
// code by ErrorFromHost(). Nothing in this layer ends the run or prints a message; the
// caller decides. No host type leaks through this header.
//
// DOS paths are mapped onto the host file system by the drive rules of the manual
// page rost-drives(7) (common/rost-drives.7): DOS_DRIVE_<L> roots, the current
// drive and directory, "\" and "/" separators, "." and "..", case-blind names.
// Beyond those rules:
//  - Nothing of a drive leads out of it. A symbolic link is followed beneath the
//    drive's root: an absolute target counts from the drive's root, and ".." in a
//    target stops there, as if the drive's root were the host's root. A link that
//    names a place outside the drive thus names that place inside it, and every
//    directory is held open from the moment it is found, so that a component swapped
//    for a link while a run works leads nowhere else either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"

namespace rost::host {

// ---- process -------------------------------------------------------------

void SetArguments(int argc, char** argv);
// Makes the conditions that the host would signal come back as error numbers of the
// operation that meets them: a file-size limit (kDiskFull) and a pipe whose reader
// has gone on standard output (kDevice). The warning of a CPU-time limit makes the next host
// operation fail with kSystem, since the host ends the process at its hard limit.
// Programs started by RunProgram get back the handling this process inherited.
void PrepareSignals();
// True when the process runs with the rights of the host's superuser.
bool RunsAsSuperuser();
const std::vector<std::string>& Arguments();      // without the program name
std::string ProgramPath();                          // host path of the running program
std::string ProgramDirectory();                     // host directory that holds it
bool GetEnvironment(const std::string& name, std::string& value);
// Removes the lock file of LockHostFile, then ends the process.
[[noreturn]] void ExitProcess(int status);

struct Resolved;
// Starts a host program with arguments; its standard output goes to the open file
// stdoutHandle when that is not -1 (see OpenOutputFile). Waits for it and gives its
// exit status (a program killed by a signal counts as status 255).
[[nodiscard]] Error RunProgram(const std::string& hostProgram, const std::vector<std::string>& args, int stdoutHandle,
               int& exitStatus);
// Opens the file that a command's standard output is redirected to: the entry
// `entry`, an existing regular file with some write permission bit (emptied unless
// `append`; with `append` every write goes to its end), or a new file. A symbolic
// link under the name is followed (beneath the drive's root) only when its owner is
// the process's user or the owner of the directory (the rule the host applies in
// sticky directories); the entry checked is the entry opened. kAccessRefused for every
// refusal: a link of another owner, a directory, a device, a pipe, a read-only
// file, a link to nothing.
[[nodiscard]] Error OpenOutputFile(const Resolved& entry, bool append, int& handle);
// Finds a program by name, ignoring letter case: first in extraDir, then in each
// directory on PATH. Gives the host path, or an empty text.
std::string FindProgram(const std::string& name, const std::string& extraDir);

// ---- console -------------------------------------------------------------

[[nodiscard]] Error WriteStandardOutput(const char* bytes, size_t count);
// The direct screen output: the controlling terminal when there is one,
// otherwise standard error. Bytes 128-255 are shown as code page 437 characters
// on a terminal whose locale uses UTF-8.
void WriteScreen(const char* bytes, size_t count);

// ---- drives and names ----------------------------------------------------

bool DriveExists(char letter);                      // letter upper case
char CurrentDrive();
// The current directory of a drive below its root, components joined by "\"
// (empty at the root).
std::string CurrentDirectoryOf(char letter);

// A directory of a drive, held open; defined by the host side.
struct Directory;

// Where a DOS path leads: an entry of a directory that is held open while any copy
// of this lives. Every operation on it goes through that directory, never through
// a host path, so the entry checked is the entry acted on.
struct Resolved {
  char drive = 0;
  std::string hostDir;    // host path of the directory that holds the last component, for messages
  std::string name;       // last component as stored, or as spelled when it is new
  bool exists = false;    // the last component names an existing entry of any kind
  std::shared_ptr<const Directory> directory;
  std::string HostPath() const;
  // The entry `entryName` of the same directory.
  Resolved Sibling(const std::string& entryName) const;
};
// Resolves a DOS path. Errors: kNoDrive (no such drive), kPathNotFound (a directory is missing).
// An empty last component (a path ending in a separator, or a drive alone)
// resolves to the directory itself with an empty name.
[[nodiscard]] Error ResolvePath(const std::string& dosPath, Resolved& out);

enum class EntryKind { Missing, Regular, Directory, Other };
struct EntryInfo {
  EntryKind kind = EntryKind::Missing;
  bool writable = false;  // some write permission bit is set
  uint64_t device = 0, inode = 0;
};
// Follows symbolic links (beneath the drive's root). A missing entry is no error
// (kind Missing); an empty name inspects the directory itself.
[[nodiscard]] Error Inspect(const Resolved& entry, EntryInfo& info);
// The names in the directory of `where`, without "." and "..", in byte order.
[[nodiscard]] Error ListDirectory(const Resolved& where, std::vector<std::string>& names);

// Which file an open file or an entry is, and its state when asked.
struct Identity {
  EntryKind kind = EntryKind::Missing;
  bool link = false;                     // the entry is a symbolic link (kind Other)
  uint64_t device = 0, inode = 0, links = 0;
  int64_t size = 0;
  int64_t modified = 0, changed = 0;     // data and entry change times, nanoseconds
  uint32_t mode = 0;                     // permission, set-id and sticky bits
  uint32_t owner = 0, group = 0;
};
[[nodiscard]] Error IdentifyHostFile(int handle, Identity& identity);
// Never follows a link in the last component. A missing entry is no error (kind Missing).
[[nodiscard]] Error IdentifyHostEntry(const Resolved& entry, Identity& identity);

// ---- files ---------------------------------------------------------------

enum class Access { Read, Write, ReadWrite };
enum class Creation { MustExist, OpenOrCreate, MustBeNew };

// Opens a regular file. MustBeNew never follows or reuses an existing entry (kNameExists),
// and creates the file readable and writable by the process's user alone.
[[nodiscard]] Error OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate,
                 int& handle);
[[nodiscard]] Error ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got);
// A short write is no error here: `put` tells how much the disk took.
[[nodiscard]] Error WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put);
[[nodiscard]] Error FlushHostFile(int handle);                      // data on stable storage
[[nodiscard]] Error HostFileLength(int handle, int64_t& length);
// Gives an open file permission bits (never set-id or sticky bits: only 0777 of
// `mode` counts), and owner and group where the process may (root); an owner it
// may not give is kept silently.
[[nodiscard]] Error GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group);
void CloseHostFile(int handle);

[[nodiscard]] Error DeleteHostFile(const Resolved& entry);
// Never replaces an existing name (kNameExists). Moves between host file systems by copy,
// made under a hidden name beside the new one and given the new name only when
// complete, so that the new name never holds part of the file. The copy keeps the
// permission bits (no set-id or sticky bits), the owner and group where the process
// may give them, and the modification time; it never reads through a link.
[[nodiscard]] Error RenameHostFile(const Resolved& from, const Resolved& to);
// Both on the directory of `where`.
[[nodiscard]] Error FlushHostDirectory(const Resolved& where);

// A file written whole before it takes the place of another. CreateReplacementFile
// makes it, for writing, under a hidden name ".NAME.XXXXXX" beside `entry` in its
// directory, exclusively and never through an existing entry, readable by the
// process's user alone until ReplaceHostFile gives it the rights of any new file
// (mode 0666 less the umask) and renames it over the entry; kAccessRefused when the entry is a
// directory, another entry that is no regular file, or a regular file without any
// write permission bit (read-only). A symbolic link under the name is no refusal:
// the replacement takes the link's place and never follows it.
[[nodiscard]] Error CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle);
// Renames the replacement open as `handle` from its hidden name over the entry,
// replacing what stands there: the one rename that replaces a name, only for files
// made by CreateReplacementFile. kAccessRefused when the hidden name no longer holds that file
// before the rename, or the entry after it.
[[nodiscard]] Error ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName);
// Removes the hidden name of a replacement that will not be used, when the name
// still holds the file open as `handle`.
[[nodiscard]] Error DeleteReplacementFile(int handle, const Resolved& entry, const std::string& hiddenName);
// The lock file of a directory: a regular file of the process's user alone (mode
// 0600), created exclusively and never through a link, locked while the process
// lives and removed when it ends (ExitProcess). One left by a process that was
// killed is taken over. Any other entry under the name (a link, another user's
// file, a file with more than one name) is no lock of this user's: it is removed,
// never followed, and the lock file made anew; an error number when it cannot be
// removed (kAccessRefused for another user's file in a sticky directory).
// `taken` is false when a live process of this user holds the lock.
[[nodiscard]] Error LockHostFile(const Resolved& entry, bool& taken);

}  // namespace rost::host
