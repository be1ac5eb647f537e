// The POSIX host's own header: what its files share (host_posix_*.cpp). Nothing
// outside common/host/ includes it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace rost::host {

// Files given rights never get set-id or sticky bits. Work files and lock files are
// the process's user's alone.
constexpr mode_t kPrivateFile = 0600;
constexpr Error kRefused = Error::kAccessRefused;

class FailureRecord;  // the host's view of the last failure of file services (below)

// A descriptor that an operation opens for its own use, closed however it ends.
struct Descriptor {
  explicit Descriptor(int handle) : fd(handle) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Hands the descriptor on to another holder.
  int Release() { return std::exchange(fd, -1); }
  int fd;
};

// Retries a system call that was interrupted by a signal.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

// ---- process (host_posix_process.cpp)

// The host path of the running program; empty when the host cannot tell.
std::string ProgramPath();

// The first host operation met after the CPU-time limit fails, and so ends the
// run with the fatal error report; the host would end the process without a word
// at its hard limit. Only that one: the report itself still writes out what the
// tool has written.
[[nodiscard]] Error LimitReached();

// The signals whose handling PrepareSignals changes, and their handling before,
// which the programs that the host starts get back.
constexpr int kLimitSignals[] = {SIGPIPE, SIGXFSZ, SIGXCPU};
struct InheritedSignals {
  bool prepared = false;
  struct sigaction handling[std::size(kLimitSignals)] = {};
};

// ---- console (host_posix_console.cpp)

struct Screen {
  bool ready = false;
  int fd = 2;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);  // none: bytes go to the screen as they are
};
void OpenScreen(Screen& screen);
// The one write-all of this layer, for writes in order: writes until every byte is
// taken, a write fails (its host error code) or takes nothing (0, `put` short).
int WriteAllOf(int fd, const char* bytes, size_t count, size_t& put);

// ---- drives and names (host_posix_drives.cpp)

struct DriveTable {
  bool loaded = false;
  std::string root[kDriveCount];  // canonical host path, empty when the drive does not exist
  // The root held open from the first use on, so that it stays the same directory.
  std::shared_ptr<const Directory> rootDirectory[kDriveCount];
};
std::string JoinHost(const std::string& dir, const std::string& name);
// The entry of a directory that `name` denotes: the exact spelling when it exists,
// otherwise the first case-blind match in byte order; empty when none; and its facts
// (not followed) as the lookup found them. The error of a directory that could not
// be asked; `steps` is asked before it is read, and before the name's spellings are
// looked up.
Error MatchEntry(FailureRecord& failures, int dirHandle, const std::string& name, std::string& entry,
                 struct stat& info, StepHook& steps);
// The same for a directory of no drive (one on PATH), whose failure no report names.
Error MatchEntry(int dirHandle, const std::string& name, std::string& entry, struct stat& info, StepHook& steps);

// ---- beneath a drive's root (host_posix_beneath_root.cpp)

// A directory of a drive, held open: the place every operation on its entries
// starts from. It holds the directory it was reached from, up to the drive's root,
// so that ".." goes back to a directory held, never to one found anew by its name.
// Its descriptor (an O_PATH one will do) is closed when the last holder lets go of it.
struct Directory {
  Directory(int dirHandle, std::shared_ptr<const Directory> from) : handle(dirHandle), parent(std::move(from)) {}
  ~Directory() {
    if (handle >= 0) close(handle);
  }
  int handle;
  std::shared_ptr<const Directory> parent;  // null at the drive's root
};
// Opens an entry of a held directory, following a link in it as the walk does. -1
// with errno on failure; `holder` tells which directory holds the file opened.
int OpenEntry(const std::shared_ptr<const Directory>& dir, const std::string& name, int flags, mode_t mode,
              std::shared_ptr<const Directory>& holder);
// The host's facts about an entry, a link in it followed as the walk does or taken
// as the link itself, as `links` says. An empty name gives the directory itself. 0
// or the host error code.
int StatEntry(const std::shared_ptr<const Directory>& dir, const std::string& name, Links links, struct stat& info);
// The directory that an entry of a held directory is, or leads to; null with errno.
std::shared_ptr<const Directory> OpenChildDirectory(const std::shared_ptr<const Directory>& dir,
                                                    const std::string& name, bool& foreign);
// True when following the entry meets a link of another user.
bool LeadsThroughForeignLink(const std::shared_ptr<const Directory>& dir, const std::string& name);

// ---- files (host_posix_files.cpp)

inline bool HasWriteBit(const struct stat& info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }
// Owner first: a change of owner may clear permission bits.
[[nodiscard]] Error GiveAccessTo(FailureRecord& failures, int handle, mode_t mode, uid_t owner, gid_t group);

// ---- names put in place (host_posix_renames.cpp)

// The hidden name beside `name` that CreateHiddenBeside tries first, the same for
// every process of a user: ".NAME." and six letters.
std::string FirstHiddenNameBeside(const std::string& name);
// Creates a new file under a hidden name beside `name`, for `access` (O_RDONLY,
// O_WRONLY or O_RDWR), readable and writable by the process's user alone: the
// descriptor, and the name in `hidden`; or -1 with the host error code in errno,
// EEXIST when every name tried was taken. The first name tried is
// FirstHiddenNameBeside, the others random.
int CreateHiddenBeside(int dir, const std::string& name, int access, std::string& hidden);
// unlinkat: 0, or -1 with errno.
int RemoveEntryAt(int dir, const std::string& name, int flags);
// True when the process may remove the entry `info` from the directory: a sticky
// directory lets only the entry's owner, its own owner and the superuser do it.
bool MayRemoveEntry(const Directory& dir, const struct stat& info);
// The error number of a failed removal or exchange in the directory: a sticky
// directory refuses the removal of another user's entry with EPERM.
[[nodiscard]] Error RefusalIn(FailureRecord& failures, const Directory& dir, int hostError);
// Tells whether what stands under a name of a directory must stay there (the lock
// file of a live run).
using MustStay = bool (*)(int dir, const std::string& name);
// Moves the file under `hidden` to `name`, whatever stands there (MustBeNew in
// host.h tells how), unless `mustStay` says of what stands there that it must stay:
// then `stays` is true and the file is still under `hidden`.
[[nodiscard]] Error PutInPlace(FailureRecord& failures, const Directory& dir, const std::string& hidden,
                               const std::string& name, MustStay mustStay, bool& stays);

// ---- rights (host_posix_rights.cpp)

// A user as the host grants them access: the user and every group they are in.
struct UserRights {
  bool known = false;
  uid_t uid = 0;
  std::vector<gid_t> groups;
};

// ---- the lock file (host_posix_lock.cpp)

struct HeldLock {
  int fd = -1;
  std::shared_ptr<const Directory> directory;
  std::string name;
};
// True when the entry `name` of a held directory (not followed) still denotes the open file.
bool NameDenotes(const Directory& dir, const std::string& name, int fd);
// The lock file leaves its name before the lock is let go: under the name, a lock
// file that no one holds is one that a run may swap out at once.
void ReleaseLock(HeldLock& lock);

// ---- the host's view of a failure (host_errors.cpp)

// The last failure of file services as the host saw it, for the line that the fatal error
// report adds (FileServices::FailureView): the host path of the operation at hand and the
// host's error code. An operation names what it works on first: a host path, or an
// open file, whose path NoteOpened gave when it was opened.
class FailureRecord {
 public:
  void NoteSubject(std::string hostPath);
  void NoteSubject(int handle);
  void NoteOpened(int handle, std::string hostPath);
  void NoteClosed(int handle);
  // A new name is being looked up: an earlier failure is no longer the one at hand.
  void Forget();
  // A DOS path named a drive that does not exist: the failure at hand names the
  // variable that would map it.
  void NoteMissingDrive(char letter);
  // A DOS path counted from a working directory outside every drive: a name not found
  // so is a path not found whose view names that directory.
  void NoteOutsideDrives(std::string workingDirectory);
  // ErrorFromHost, remembering the failure it maps.
  [[nodiscard]] Error FromHost(int hostError);
  // "PATH: REASON" of the last failure when it gave `number`; empty otherwise.
  std::string View(Error number) const;

 private:
  std::string subject_;
  int subjectHandle_ = -1;
  std::map<int, std::string> openFiles_;  // host paths of the open files, by handle
  Error number_ = Error::kNone;
  std::string path_;
  int hostError_ = 0;
  std::string reason_;  // the host's own words when no host error code says it
};

// ---- the host

class PosixProcess final : public Process {
 public:
  PosixProcess() = default;
  ~PosixProcess() override {
    if (screen_.fd > 2) close(screen_.fd);
  }
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  void SetArguments(int argc, char** argv) override;
  void PrepareSignals() override;
  bool RunsAsSuperuser() override;
  const std::vector<std::string>& Arguments() override { return arguments_; }
  std::string ProgramDirectory() override;
  [[noreturn]] void ExitProcess(int status) override;
  Error RunProgram(const std::string& hostProgram, const std::vector<std::string>& args, const HostFile* output,
                   const HostFile* screen, int& exitStatus) override;
  std::string FindProgram(const std::string& name, const std::string& extraDir) override;
  bool IsProgram(const std::string& hostPath) override;

  Error WriteStandardOutput(const char* bytes, size_t count) override;
  bool StandardOutputIsJournal() override;
  void WriteScreen(const char* bytes, size_t count) override;
  int ScreenColumn() override { return screenColumn_; }
  void EndFatalReport(const std::string& hostView) override;

 private:
  Screen& TheScreen() {
    if (!screen_.ready) OpenScreen(screen_);
    return screen_;
  }

  std::vector<std::string> arguments_;
  Screen screen_;
  int screenColumn_ = 0;
  InheritedSignals inherited_;
};

class PosixFileServices final : public FileServices {
 public:
  PosixFileServices(std::optional<DriveRoots> roots, StepHook* steps)
      : given_(std::move(roots)), hook_(steps == nullptr ? &noSteps_ : steps) {}
  // Lets go of the lock; a drive's root goes with the last entry resolved in it.
  ~PosixFileServices() override { ReleaseLocks(); }
  PosixFileServices(const PosixFileServices&) = delete;
  PosixFileServices& operator=(const PosixFileServices&) = delete;

  bool DriveExists(char letter) override;
  bool DriveCChosen() override;
  char CurrentDrive() override;
  std::string CurrentDirectoryOf(char letter) override;
  Error ResolvePath(const std::string& dosPath, Resolved& out) override;
  Error ResolveEntry(const Resolved& where, const std::string& name, Resolved& out) override;
  Error FindOtherSpelling(const Resolved& entry, std::string& other) override;
  Error ListDirectory(const Resolved& where, std::vector<std::string>& names) override;
  Error IdentifyHostFile(int handle, Identity& identity) override;
  Error IdentifyHostEntry(const Resolved& entry, Links links, Identity& identity) override;
  uint32_t ProcessUser() override { return geteuid(); }
  std::string FailureView(Error number) override { return failures_.View(number); }
  bool TrustsOwner(uint32_t owner) override;
  Error JudgeUserRights(const Resolved& entry, uint32_t user, bool& mayChange) override;
  Error MayReplaceEntry(const Resolved& entry) override;

  Error OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate, int& handle) override;
  Error ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) override;
  Error WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) override;
  Error FlushHostFile(int handle) override;
  Error HostFileLength(int handle, int64_t& length) override;
  Error GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) override;
  void CloseHostFile(int handle) override;
  Error DeleteHostFile(const Resolved& entry) override;
  Error DeleteWorkEntry(const Resolved& entry) override;
  Error RenameHostFile(const Resolved& from, const Resolved& to) override;
  Error FlushHostDirectory(const Resolved& where) override;
  Error CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle) override;
  Error ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName) override;
  Error DeleteReplacementFile(int handle, const Resolved& entry, const std::string& hiddenName) override;
  Error LockHostFile(const Resolved& entry, bool& taken) override;
  Error DeleteLeftoverBeside(const Resolved& entry) override;
  void ReleaseLocks() override { ReleaseLock(lock_); }
  Error OpenOutputFile(const Resolved& entry, bool append, std::unique_ptr<HostFile>& file) override;

 private:
  const DriveTable& Drives();

  std::optional<DriveRoots> given_;
  DriveTable drives_;
  HeldLock lock_;
  // The last user whose rights were judged: a night asks about the same few list
  // owners again and again, and their groups do not change while a run lasts.
  UserRights lastUser_;
  StepHook noSteps_;
  StepHook* hook_;
  FailureRecord failures_;
};

}  // namespace rost::host
