// The host layer: the one place that talks to the host system (POSIX on Linux).
//
// Error contract: every operation that can fail returns 0 on success or one of the
// error numbers of files.h, already mapped from the host's own error code by
// ErrorFromHost(). Nothing in this layer ends the run or prints a message; the
// caller decides. No host type leaks through this header.
//
// DOS paths are mapped onto the host file system as follows (README, "Drives"):
//  - DOS_DRIVE_<L> (L = A..Z) names the host directory that is the root of drive L:.
//    Without DOS_DRIVE_C, drive C: is the host root "/". Other drives do not exist.
//  - The current drive is the drive whose root holds the working directory (the
//    longest root wins); its current directory is the working directory below that
//    root. Every other drive's current directory is its root. When no root holds
//    the working directory, the current drive is C: at its root.
//  - "\" and "/" both separate components; "." is skipped, and ".." leaves only
//    a directory that exists and never climbs above the drive's root.
//  - Every component is matched ignoring ASCII letter case: the exact spelling
//    first, then the first case-blind match in byte order of the host names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rost::host {

// ---- process -------------------------------------------------------------

void SetArguments(int argc, char** argv);
const std::vector<std::string>& Arguments();      // without the program name
std::string ProgramPath();                          // host path of the running program
std::string ProgramDirectory();                     // host directory that holds it
bool GetEnvironment(const std::string& name, std::string& value);
// Removes the lock file of LockHostFile, then ends the process.
[[noreturn]] void ExitProcess(int status);

// Starts a host program with arguments; its standard output goes to stdoutPath
// (appended or truncated) when that is not empty, which must then be a regular
// file or a new name (75 otherwise). Waits for it and gives its exit status (a
// program killed by a signal counts as status 255).
int RunProgram(const std::string& hostProgram, const std::vector<std::string>& args,
               const std::string& stdoutPath, bool append, int& exitStatus);
// Finds a program by name, ignoring letter case: first in extraDir, then in each
// directory on PATH. Gives the host path, or an empty text.
std::string FindProgram(const std::string& name, const std::string& extraDir);

// ---- console -------------------------------------------------------------

int WriteStandardOutput(const char* bytes, size_t count);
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

struct Resolved {
  char drive = 0;
  std::string hostDir;    // host directory that holds the last component
  std::string name;       // last component as stored, or as spelled when it is new
  bool exists = false;    // the last component names an existing entry of any kind
  std::string HostPath() const;
};
// Resolves a DOS path. Errors: 68 (no such drive), 76 (a directory is missing).
// An empty last component (a path ending in a separator, or a drive alone)
// resolves to the directory itself with an empty name.
int ResolvePath(const std::string& dosPath, Resolved& out);

enum class EntryKind { Missing, Regular, Directory, Other };
struct EntryInfo {
  EntryKind kind = EntryKind::Missing;
  bool writable = false;  // some write permission bit is set
  uint64_t device = 0, inode = 0;
};
// Follows symbolic links. A missing entry is no error (kind Missing).
int Inspect(const std::string& hostPath, EntryInfo& info);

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
int IdentifyHostFile(int handle, Identity& identity);
// Never follows a link in the last component. A missing entry is no error (kind Missing).
int IdentifyHostEntry(const std::string& hostPath, Identity& identity);
// The names in a host directory, without "." and "..", in byte order.
int ListDirectory(const std::string& hostDir, std::vector<std::string>& names);

// ---- files ---------------------------------------------------------------

enum class Access { Read, Write, ReadWrite };
enum class Creation { MustExist, OpenOrCreate, MustBeNew };

// Opens a regular file. MustBeNew never follows or reuses an existing entry (58),
// and creates the file readable and writable by the process's user alone.
int OpenHostFile(const std::string& hostPath, Access access, Creation creation, bool truncate,
                 int& handle);
int ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got);
// A short write is no error here: `put` tells how much the disk took.
int WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put);
int FlushHostFile(int handle);                      // data on stable storage
int HostFileLength(int handle, int64_t& length);
// Gives an open file permission bits (never set-id or sticky bits: only 0777 of
// `mode` counts), and owner and group where the process may (root); an owner it
// may not give is kept silently.
int GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group);
void CloseHostFile(int handle);

int DeleteHostFile(const std::string& hostPath);
// Never replaces an existing name (58). Moves between host file systems by copy,
// made under a hidden name beside the new one and given the new name only when
// complete, so that the new name never holds part of the file. The copy keeps the
// permission bits (no set-id or sticky bits), the owner and group where the process
// may give them, and the modification time; it never reads through a link.
int RenameHostFile(const std::string& from, const std::string& to);
int FlushHostDirectory(const std::string& hostDir);
// The lock file of a directory: a regular file of the process's user alone (mode
// 0600), created exclusively and never through a link, locked while the process
// lives and removed when it ends (ExitProcess). One left by a process that was
// killed is taken over. Any other entry under the name (a link, another user's
// file, a file with more than one name) is no lock of this user's: it is removed,
// never followed, and the lock file made anew; an error number when it cannot be
// removed (75 for another user's file in a sticky directory).
// `taken` is false when a live process of this user holds the lock.
int LockHostFile(const std::string& hostPath, bool& taken);

// The one table from host error codes to the system's error numbers.
int ErrorFromHost(int hostError);

}  // namespace rost::host
