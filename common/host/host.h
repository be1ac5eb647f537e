// The host layer: the one place that talks to the host system (POSIX on Linux).
//
// A host is two objects, built by a program's main or a test: FileServices, the
// file operations, which the file layer's Disk (files.h) works through; and a Process
// (arguments, environment, console, signals, the end of the process, started
// programs), which main hands to StartProgram. proxy_host.h passes every operation
// on to another host: a test's failing file services and the fault build's host (fault.cpp)
// stand so in front of the real one.
//
// Errors: every operation that can fail returns Error::kNone or an error number of
// errors.h, mapped by ErrorFromHost (below). Nothing here ends the run or prints a
// message. No host type leaks through this header.
//
// Hidden names: a file made before it takes its name (a new file, the lock file, a
// replacement, the copy of a move across host file systems) is made under a hidden
// name beside it, ".NAME.XXXXXX", whose first try is the same for every process of
// a user. A new file and the lock file then swap out whatever stands under the name
// (a file, a link, a fifo, a directory) in one step, never following, reading or
// writing it, and remove it; a directory that is not empty stays under the hidden
// name. kAnotherUsersEntry: the process may not remove what stands under the name
// (another user's entry in a sticky directory of a third).
//
// DOS paths map onto the host by the drive rules of rost-drives(7)
// (common/rost-drives.7): DOS_DRIVE_<L> roots, the current drive and directory,
// "\" and "/" separators, "." and "..", case-blind names. Beyond those:
//  - Nothing of a drive leads out of it: a link is followed beneath the drive's
//    root, as if that were the host's root (an absolute target counts from it, ".."
//    stops there).
//  - A link is followed, in any component, only when its owner is the process's
//    user or the superuser; one of another user fails the lookup (kAccessRefused).
//  - Every directory is held open from the moment it is found, and holds the one it
//    was found in: what is resolved in a held directory (ResolveEntry) stays in it,
//    whatever becomes of the path meanwhile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "identity.h"

namespace rost::host {

// A directory of a drive, held open; defined by the host side.
struct Directory;
class HostFile;

// Where a DOS path leads: an entry of a directory held open while any copy of this
// lives. Every operation on it goes through that directory, never a host path: the
// entry checked is the entry acted on.
struct Resolved {
  char drive = 0;
  std::string hostDir;    // host path of the directory that holds the last component, for messages
  std::string name;       // last component as stored, or as spelled when it is new
  bool exists = false;    // the last component names an existing entry of any kind
  // A link of another user stands in the path, or is the last component or its
  // target's path: it is never followed.
  bool foreignLink = false;
  // A directory that the lookup had to read (for a name not spelled as stored) could
  // not be read: the name may exist, and nothing can be said of it.
  bool unreadDirectory = false;
  // The path counts from the current directory of the current drive while the
  // working directory lies outside every drive: it counted from the drive's root.
  bool outsideDrives = false;
  std::shared_ptr<const Directory> directory;
  std::string HostPath() const;
  // The entry `entryName` of the same directory.
  Resolved Sibling(const std::string& entryName) const;
};

// An identity of the host is the file layer's (identity.h).
using Identity = FileIdentity;
// Whether a link in the last component is followed (beneath the drive's root, of a
// trusted owner) or taken as the link itself.
enum class Links { Follow, AsThemselves };

enum class Access { Read, Write, ReadWrite };
enum class Creation { MustExist, OpenOrCreate, MustBeNew };

// The kinds of host steps that the fault build counts. Access: rights and owner
// given to a file. List: a directory read to find a name not spelled as stored;
// Probe: instead, its letter-case spellings looked up one by one. Rights: a user's
// rights on an entry judged.
enum class Step { Open, Read, Write, Flush, Rename, Delete, Length, Console, Access, Lock, List, Probe, Rights, Count };

// Asked before each step of an operation made of several (the copy of a move
// across host file systems, a directory read in a lookup), so that the fault build
// can count and fail them as whole operations. Given to the POSIX file services when
// they are made; this base, which the real ones ask, lets every step go on.
class StepHook {
 public:
  virtual ~StepHook() = default;
  [[nodiscard]] virtual Error Check(Step) { return Error::kNone; }
  // For writes: may also cut `allowed` below `count` to act out a disk that takes only part.
  [[nodiscard]] virtual Error CheckWrite(size_t /*count*/, size_t& /*allowed*/) { return Error::kNone; }
};

// The width of the screen in columns.
constexpr int kScreenWidth = 80;

// The roots of the drives A: to Z: as host directories; an empty one is no drive.
constexpr int kDriveCount = 26;
using DriveRoots = std::array<std::string, kDriveCount>;

class Process {
 public:
  virtual ~Process() = default;

// ---- process -----------------------------------------------------------

  virtual void SetArguments(int argc, char** argv) = 0;
  // Signals become errors of the operation that meets them: a file-size limit
  // kDiskFull, standard output to a pipe without reader kDevice, and the warning of a
  // CPU-time limit kSystem for the next operation (the hard limit ends the process).
  // Programs started by RunProgram get back the handling this process inherited.
  virtual void PrepareSignals() = 0;
  // True when the process runs with the rights of the host's superuser.
  virtual bool RunsAsSuperuser() = 0;
  virtual const std::vector<std::string>& Arguments() = 0;  // without the program name
  virtual std::string ProgramDirectory() = 0;                 // host directory that holds the running program
  // Ends the process (the file layer has let go of the disks' locks before).
  [[noreturn]] virtual void ExitProcess(int status) = 0;

  // Starts a host program and waits for its exit status (255 when a signal killed
  // it). Its standard output goes to `output` when given (OpenOutputFile). With
  // `screen` its standard error goes there, and it runs in a session of its own
  // without the controlling terminal, so that its screen output goes there too; an
  // interrupt, hang-up, quit or termination meanwhile is passed on to it and ends
  // this process once it has ended.
  [[nodiscard]] virtual Error RunProgram(const std::string& hostProgram, const std::vector<std::string>& args,
                                         const HostFile* output, const HostFile* screen, int& exitStatus) = 0;
  // Finds a program by name, ignoring letter case: first in extraDir, then in each
  // directory on PATH. Gives the host path, or an empty text.
  virtual std::string FindProgram(const std::string& name, const std::string& extraDir) = 0;
  // True while the host path names a regular file that this process may start.
  virtual bool IsProgram(const std::string& hostPath) = 0;

// ---- console -----------------------------------------------------------

  [[nodiscard]] virtual Error WriteStandardOutput(const char* bytes, size_t count) = 0;
  // True when standard output is the service manager's journal: JOURNAL_STREAM
  // names its device and inode, which takes a priority prefix ("<3>") on each line.
  virtual bool StandardOutputIsJournal() = 0;
  // The direct screen output: the controlling terminal when there is one,
  // otherwise standard error. Bytes 128-255 are shown as code page 437 characters
  // on a terminal whose locale uses UTF-8.
  virtual void WriteScreen(const char* bytes, size_t count) = 0;
  // Where the next byte written to the screen lands, 0 to 79: as on the screen
  // itself, each byte moves it on by one, a CR takes it back to the start of the
  // line, an LF leaves it, and the 80th byte of a line goes on to the next.
  virtual int ScreenColumn() = 0;
  // Ends the fatal error report on the screen: a line end on a terminal. When
  // `hostView` (FileServices::FailureView) is not empty, one line "PROGRAM: HOST-VIEW" on
  // standard error, after a line end when the screen is standard error, so that a
  // log keeps the report's own line whole.
  virtual void EndFatalReport(const std::string& hostView) = 0;
};

class FileServices {
 public:
  virtual ~FileServices() = default;

// ---- drives and names --------------------------------------------------

  virtual bool DriveExists(char letter) = 0;  // letter upper case
  // False when drive C: is the host's root only because nothing chose its root:
  // no roots were given to the file services and DOS_DRIVE_C is unset or empty.
  virtual bool DriveCChosen() = 0;
  virtual char CurrentDrive() = 0;
  // The current directory of a drive below its root, components joined by "\"
  // (empty at the root).
  virtual std::string CurrentDirectoryOf(char letter) = 0;
  // Resolves a DOS path. Errors: kNoDrive (no such drive), kPathNotFound (a directory is missing),
  // and the error of a directory that could not be read (with unreadDirectory set).
  // An empty last component (a path ending in a separator, or a drive alone)
  // resolves to the directory itself with an empty name.
  [[nodiscard]] virtual Error ResolvePath(const std::string& dosPath, Resolved& out) = 0;
  // Resolves one name, a last component alone, in the directory of `where`, which
  // stays the directory whatever has become of the path that led to it.
  [[nodiscard]] virtual Error ResolveEntry(const Resolved& where, const std::string& name, Resolved& out) = 0;
  // The first name in byte order, other than the entry's own, that spells the
  // entry's name in another letter case in its directory as it stands now; empty
  // when none. Errors as for a lookup of a name not spelled as stored.
  [[nodiscard]] virtual Error FindOtherSpelling(const Resolved& entry, std::string& other) = 0;
  // The names in the directory of `where`, without "." and "..", in byte order.
  [[nodiscard]] virtual Error ListDirectory(const Resolved& where, std::vector<std::string>& names) = 0;
  [[nodiscard]] virtual Error IdentifyHostFile(int handle, Identity& identity) = 0;
  // What stands under an entry; a link in the last component followed as `links`
  // says. A missing entry (or a missing directory of its path) is no error (type
  // Missing); an empty name gives the directory itself.
  [[nodiscard]] virtual Error IdentifyHostEntry(const Resolved& entry, Links links, Identity& identity) = 0;

  // The host user the process works as (its effective user): the owner of every
  // file it makes.
  virtual uint32_t ProcessUser() = 0;
  // "HOST-PATH: REASON" of the last failure of these file services when it failed with
  // `number` and named a host path; empty otherwise. For the fatal error report.
  virtual std::string FailureView(Error number) = 0;

// ---- another user's rights ---------------------------------------------

  // True when `owner` is the process's user or the superuser: a user whom the
  // process gives no rights beyond their own.
  virtual bool TrustsOwner(uint32_t owner) = 0;
  // Whether `user` could, with their own rights, write the entry (a regular file) or
  // replace it in its directory (create it, when the name is free). Judged as the
  // host would, with the user's groups, over the entry and every directory from the
  // drive's root: each searchable, the entry's own also writable, and in a sticky
  // one only the entry's or the directory's owner replaces. A link in the last
  // component is judged as itself. True at once for a trusted user (TrustsOwner).
  [[nodiscard]] virtual Error JudgeUserRights(const Resolved& entry, uint32_t user, bool& mayChange) = 0;
  // Error::kNone when the process itself may replace the entry in its directory
  // (rename onto it, rename or delete it): the directory writable and searchable,
  // and in a sticky one the entry, when it exists, or the directory its user's.
  // Otherwise kAccessRefused, or kLocked on a read-only file system, naming the
  // directory or the entry.
  [[nodiscard]] virtual Error MayReplaceEntry(const Resolved& entry) = 0;

// ---- files -------------------------------------------------------------

  // Opens a regular file. MustBeNew makes a new one, readable and writable by the
  // process's user alone, and puts it under the entry's name whatever stands there
  // (hidden names, above); kAnotherUsersEntry.
  [[nodiscard]] virtual Error OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate,
                                           int& handle) = 0;
  [[nodiscard]] virtual Error ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) = 0;
  // A short write is no error here: `put` tells how much the disk took.
  [[nodiscard]] virtual Error WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count,
                                            size_t& put) = 0;
  [[nodiscard]] virtual Error FlushHostFile(int handle) = 0;  // data on stable storage
  [[nodiscard]] virtual Error HostFileLength(int handle, int64_t& length) = 0;
  // Gives an open file permission bits (never set-id or sticky bits: only 0777 of
  // `mode` counts), and owner and group where the process may (root); an owner it
  // may not give is kept silently.
  [[nodiscard]] virtual Error GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) = 0;
  virtual void CloseHostFile(int handle) = 0;

  [[nodiscard]] virtual Error DeleteHostFile(const Resolved& entry) = 0;
  // Removes what an earlier run may have left under a work file's name, never
  // following it: anything but a directory that is not empty, which MustBeNew puts
  // aside when the name is needed. Nothing when the name is free; kAnotherUsersEntry.
  [[nodiscard]] virtual Error DeleteWorkEntry(const Resolved& entry) = 0;
  // Never replaces an existing name (kNameExists). Across host file systems it
  // copies under a hidden name and gives the copy the new name only when complete:
  // the new name never holds part of the file. The copy keeps the permission bits
  // (no set-id or sticky bits), the owner and group where the process may give them,
  // and the modification time; it never reads through a link.
  [[nodiscard]] virtual Error RenameHostFile(const Resolved& from, const Resolved& to) = 0;
  // Both on the directory of `where`.
  [[nodiscard]] virtual Error FlushHostDirectory(const Resolved& where) = 0;

  // A file written whole before it takes the place of another: made for writing
  // under a hidden name beside `entry`, exclusively, of the process's user alone
  // until ReplaceHostFile gives it the rights of any new file (0666 less the umask)
  // and renames it over the entry. kAccessRefused when the entry is no regular file
  // or one without any write permission bit; a symbolic link is replaced, never
  // followed.
  [[nodiscard]] virtual Error CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle) = 0;
  // The one rename that replaces a name, for CreateReplacementFile's file alone.
  // kAccessRefused when the hidden name no longer holds the file open as `handle`
  // before the rename, or the entry after it.
  [[nodiscard]] virtual Error ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName) = 0;
  // Removes the hidden name of a replacement that will not be used, when the name
  // still holds the file open as `handle`.
  [[nodiscard]] virtual Error DeleteReplacementFile(int handle, const Resolved& entry,
                                                    const std::string& hiddenName) = 0;
  // The lock file of a directory: mode 0600, made and locked under a hidden name and
  // put under the entry's name as MustBeNew puts a file; held until ReleaseLocks (or
  // the file services go), which removes it. `taken` is false only when a live process
  // holds the lock file there locked: an empty regular file only its owner may open
  // (the superuser's process sees another user's too). Anything else there (a killed
  // run's, a link, a file others may open) is swapped out; kAnotherUsersEntry.
  [[nodiscard]] virtual Error LockHostFile(const Resolved& entry, bool& taken) = 0;
  // Removes the lock files these file services took and lets go of their locks.
  virtual void ReleaseLocks() = 0;
  // Removes what a killed process of this user left under the first hidden name
  // beside the entry: a regular file of this user that no live process holds locked
  // (the lock file and a copy are locked while they are made). Anything else stays;
  // only a failure to look or remove is an error.
  [[nodiscard]] virtual Error DeleteLeftoverBeside(const Resolved& entry) = 0;

  // The file a command's standard output is redirected to: an existing regular file
  // with a write permission bit (emptied, or every write at its end with `append`),
  // or a new one. A link is followed (beneath the drive's root) only when its owner
  // is the process's user or the directory's, as the host does in sticky
  // directories; the entry checked is the one opened. kAccessRefused for any other
  // link, a directory, a device, a pipe, a read-only file, a link to nothing.
  [[nodiscard]] virtual Error OpenOutputFile(const Resolved& entry, bool append, std::unique_ptr<HostFile>& file) = 0;
};

// A file open on file services whose handle it owns: closed through them when it
// goes. What they open for a program that the process starts (Process::RunProgram).
class HostFile {
 public:
  HostFile(FileServices& files, int handle) : files_(files), handle_(handle) {}
  ~HostFile() { Close(); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // The handle, for the file services' own file operations; -1 once closed.
  int Handle() const { return handle_; }
  void Close() {
    if (handle_ >= 0) files_.CloseHostFile(handle_);
    handle_ = -1;
  }

 private:
  FileServices& files_;
  int handle_;
};

// The one table from host error codes to error numbers; a host error that no row
// names is an unexpected system failure (kSystem).
[[nodiscard]] Error ErrorFromHost(int hostError);

// The POSIX host. The drives of its file services are those of DOS_DRIVE_<L>
// (rost-drives(7)), read at their first use, or the roots given (a test's drives);
// a root is held open from the first use on. `steps`, when given, is asked before the steps of an operation
// made of several.
std::unique_ptr<Process> MakePosixProcess();
std::unique_ptr<FileServices> MakePosixFileServices(StepHook* steps = nullptr);
std::unique_ptr<FileServices> MakePosixFileServices(const DriveRoots& roots, StepHook* steps = nullptr);

}  // namespace rost::host
