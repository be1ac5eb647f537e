// POSIX side of the host layer. Everything that includes a system header lives here.
#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string_view>
#include <climits>
#include <ctime>

#include "dospath.h"

namespace rost::host {

namespace {

// Files given rights never get set-id or sticky bits. Work files and lock files are
// the process's user's alone.
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kPrivateFile = 0600;

// 1 once the host signals that the process used up its soft CPU-time limit, 2
// once a host operation has reported it.
volatile sig_atomic_t gCpuLimitReached = 0;

void NoteCpuLimit(int) {
  if (gCpuLimitReached == 0) gCpuLimitReached = 1;
}

// The signals whose handling PrepareSignals changes, and their handling before.
constexpr int kLimitSignals[] = {SIGPIPE, SIGXFSZ, SIGXCPU};
struct sigaction gInherited[std::size(kLimitSignals)];
bool gSignalsPrepared = false;

// The first host operation met after the CPU-time limit fails, and so ends the
// run with the fatal error report; the host would end the process without a word
// at its hard limit. Only that one: the report itself still writes out what the
// tool has written.
Error LimitReached() {
  if (gCpuLimitReached != 1) return Error::kNone;
  gCpuLimitReached = 2;
  return Error::kSystem;
}

// In a started program, before it replaces this one: an ignored signal stays
// ignored across the start, so the handling this process inherited goes back.
void RestoreSignals() {
  if (!gSignalsPrepared) return;
  for (size_t k = 0; k < std::size(kLimitSignals); ++k) {
    struct sigaction inherited = gInherited[k];
    if (inherited.sa_handler != SIG_IGN) inherited.sa_handler = SIG_DFL;
    sigaction(kLimitSignals[k], &inherited, nullptr);
  }
}

// Retries a system call that was interrupted by a signal.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// ---- drives

struct DriveTable {
  bool loaded = false;
  std::string root[26];  // canonical host path, empty when the drive does not exist
  int rootHandle[26];    // the root held open from the first use on, so it stays the same directory
};

// The drives of DOS_DRIVE_<L>: C: is the host's root when DOS_DRIVE_C is unset or empty.
DriveRoots RootsFromEnvironment() {
  DriveRoots roots;
  for (int k = 0; k < 26; ++k) {
    std::string name = std::string("DOS_DRIVE_") + static_cast<char>('A' + k);
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0')
      roots[k] = value;
    else if (k == 'C' - 'A')
      roots[k] = "/";
  }
  return roots;
}

void LoadDrives(const DriveRoots& roots, DriveTable& drives) {
  drives.loaded = true;
  for (int k = 0; k < 26; ++k) {
    const std::string& dir = roots[k];
    if (dir.empty()) continue;
    char canonical[PATH_MAX];
    if (realpath(dir.c_str(), canonical) == nullptr) continue;
    int handle = Retry([&] { return open(canonical, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (handle < 0) continue;
    drives.root[k] = canonical;
    drives.rootHandle[k] = handle;
  }
}

bool RootHolds(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  return buffer;
}

// The names in a directory given by a descriptor (an O_PATH one will do), without
// "." and "..", handed one at a time to `take`. False when it cannot be read.
template <typename Take>
bool ReadNames(int dirHandle, Take take) {
  int fd = Retry([&] { return openat(dirHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  while (dirent* entry = readdir(stream)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") take(name);
  }
  closedir(stream);
  return true;
}

// The entry of a directory that `name` denotes: the exact spelling when it exists,
// otherwise the first case-blind match in byte order. Empty when none.
// A name that is not spelled as stored costs one pass over the directory, with
// nothing kept but the best match: the directory of a server's lists may hold
// thousands of names, and a run looks up several names that are not there.
std::string MatchEntry(int dirHandle, const std::string& name) {
  struct stat info;
  if (Retry([&] { return fstatat(dirHandle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0) return name;
  std::string best;
  ReadNames(dirHandle, [&](std::string_view candidate) {
    if (SameIgnoringAsciiCase(candidate, name) && (best.empty() || candidate < best)) best.assign(candidate);
  });
  return best;
}

// Opens one component of a directory, never following a link: a link gives -1
// with ELOOP, also for an O_PATH open, which would otherwise open the link itself,
// and for a directory open, which would call it no directory.
int OpenComponent(int dirHandle, const std::string& name, int flags, mode_t mode) {
  int fd = Retry([&] { return openat(dirHandle, name.c_str(), flags | O_NOFOLLOW, mode); });
  if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) != 0) {
    struct stat info;
    bool link = fstatat(dirHandle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    errno = link ? ELOOP : ENOTDIR;
    return -1;
  }
  if (fd < 0 || (flags & O_PATH) == 0) return fd;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
    close(fd);
    errno = ELOOP;
    return -1;
  }
  return fd;
}

// Links followed in one resolution before it fails with ELOOP, as the host counts them.
constexpr int kMaxLinks = 40;

// The resolution beneath a root walked here, one component at a time, for a host
// without openat2 (an older kernel, or a sandbox that refuses the call). Every
// directory is opened in the one before it without following a link; a link is
// read and its target walked in its place, from the root when it is absolute, and
// ".." goes back to the directory held before, never above the root.
int WalkBeneathRoot(int rootHandle, const std::string& path, int flags, mode_t mode) {
  std::vector<int> held;  // the directories below the root walked into, in order
  auto top = [&] { return held.empty() ? rootHandle : held.back(); };
  auto release = [&] {
    int error = errno;
    for (int fd : held) close(fd);
    held.clear();
    errno = error;
  };
  std::vector<std::string> todo;  // the components still to walk, the next one last
  auto push = [&todo](const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t cut; (cut = text.find('/', start)) != std::string::npos; start = cut + 1)
      parts.push_back(text.substr(start, cut - start));
    parts.push_back(text.substr(start));
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  int links = 0;
  while (!todo.empty()) {
    std::string part = todo.back();
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!held.empty()) {
        close(held.back());
        held.pop_back();
      }
      continue;
    }
    if (todo.empty()) {
      int fd = OpenComponent(top(), part, flags, mode);
      if (fd >= 0 || errno != ELOOP) {
        release();
        return fd;
      }
    } else {
      int fd = OpenComponent(top(), part, O_PATH | O_CLOEXEC, 0);
      if (fd >= 0) {
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
          close(fd);
          errno = ENOTDIR;
          release();
          return -1;
        }
        held.push_back(fd);
        continue;
      }
      if (errno != ELOOP) {
        release();
        return -1;
      }
    }
    if (++links > kMaxLinks) {
      errno = ELOOP;
      release();
      return -1;
    }
    char target[PATH_MAX];
    ssize_t length = readlinkat(top(), part.c_str(), target, sizeof target - 1);
    if (length < 0) {
      release();
      return -1;
    }
    std::string text(target, static_cast<size_t>(length));
    if (!text.empty() && text[0] == '/') release();
    push(text);
  }
  int fd = Retry([&] { return openat(top(), ".", flags, mode); });
  release();
  return fd;
}

// Set once the host has no openat2: from then on its resolutions are walked here.
bool gWalkBeneathRoot = false;

// The host refuses a resolution beneath a root with EAGAIN when a rename elsewhere
// raced with a ".." in it; it is tried again, a few times.
constexpr int kResolveAttempts = 8;

// openat2 with the two ways this layer resolves: one component that must not be a
// link (RESOLVE_NO_SYMLINKS), or a path beneath a root (RESOLVE_IN_ROOT).
int OpenHow(int dirHandle, const std::string& path, int flags, mode_t mode, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = resolve;
  for (int attempt = 1; !gWalkBeneathRoot; ++attempt) {
    int fd = static_cast<int>(
        Retry([&] { return syscall(SYS_openat2, dirHandle, path.c_str(), &how, sizeof how); }));
    if (fd < 0 && errno == ENOSYS) {
      gWalkBeneathRoot = true;
      break;
    }
    if (fd >= 0 || errno != EAGAIN || attempt == kResolveAttempts) return fd;
  }
  if ((resolve & RESOLVE_IN_ROOT) != 0) return WalkBeneathRoot(dirHandle, path, flags, mode);
  return OpenComponent(dirHandle, path, flags, mode);
}

// Opens a path below a drive's root, following links beneath it: an absolute
// target counts from the root, and ".." never climbs above it.
int OpenBeneathRoot(int rootHandle, const std::string& belowRoot, int flags, mode_t mode) {
  return OpenHow(rootHandle, belowRoot.empty() ? "." : belowRoot, flags, mode,
                 RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
}

}  // namespace

// A directory of a drive, held open: the place every operation on its entries
// starts from.
struct Directory {
  int handle = -1;
  int rootHandle = -1;     // the drive's root
  std::string belowRoot;   // stored names from the root, joined by "/"; empty at the root
  ~Directory() {
    if (handle >= 0) close(handle);
  }
};

namespace {

std::string BelowRoot(const Directory& dir, const std::string& name) {
  if (dir.belowRoot.empty()) return name;
  return name.empty() ? dir.belowRoot : dir.belowRoot + "/" + name;
}

// Opens an entry of a held directory. An entry that is no link is opened in that
// very directory; a link is followed beneath the drive's root.
int OpenEntry(const Directory& dir, const std::string& name, int flags, mode_t mode) {
  int fd = OpenHow(dir.handle, name, flags, mode, RESOLVE_NO_SYMLINKS);
  if (fd >= 0 || errno != ELOOP) return fd;
  return OpenBeneathRoot(dir.rootHandle, BelowRoot(dir, name), flags, mode);
}

// The host's facts about an entry, following a link beneath the drive's root. An
// empty name gives the directory itself.
int StatEntry(const Directory& dir, const std::string& name, struct stat& info) {
  if (name.empty()) return fstat(dir.handle, &info) == 0 ? 0 : errno;
  if (Retry([&] { return fstatat(dir.handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  if (!S_ISLNK(info.st_mode)) return 0;
  int fd = OpenEntry(dir, name, O_PATH | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int result = fstat(fd, &info) == 0 ? 0 : errno;
  close(fd);
  return result;
}

std::shared_ptr<const Directory> OpenDirectory(int rootHandle, const std::string& belowRoot) {
  int fd = OpenBeneathRoot(rootHandle, belowRoot, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto dir = std::make_shared<Directory>();
  dir->handle = fd;
  dir->rootHandle = rootHandle;
  dir->belowRoot = belowRoot;
  return dir;
}

// ---- screen

struct Screen {
  bool ready = false;
  int fd = 2;
  bool convert = false;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);
};

void OpenScreen(Screen& screen) {
  screen.ready = true;
  int tty = Retry([] { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  if (tty >= 0) screen.fd = tty;
  if (isatty(screen.fd)) {
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) {
      screen.converter = iconv_open("UTF-8", "IBM437");
      screen.convert = screen.converter != reinterpret_cast<iconv_t>(-1);
    }
    setlocale(LC_CTYPE, "C");
  }
}

// ---- the lock file

struct HeldLock {
  int fd = -1;
  std::shared_ptr<const Directory> directory;
  std::string name;
};

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the entry `name` of a held directory (not followed) still denotes the open file.
bool NameDenotes(const Directory& dir, const std::string& name, int fd) {
  struct stat held, named;
  return fstat(fd, &held) == 0 &&
         Retry([&] { return fstatat(dir.handle, name.c_str(), &named, AT_SYMLINK_NOFOLLOW); }) == 0 &&
         SameInode(held, named);
}

// The lock file leaves its name before the lock is let go, so that a run that
// opened it meanwhile finds, once it holds the lock, that the name is gone.
void ReleaseLock(HeldLock& lock) {
  if (lock.fd < 0) return;
  if (NameDenotes(*lock.directory, lock.name, lock.fd)) unlinkat(lock.directory->handle, lock.name.c_str(), 0);
  close(lock.fd);
  lock = HeldLock();
}

// The one write-all of this layer, for writes in order: writes until every byte is
// taken, a write fails (its host error code) or takes nothing (0, `put` short).
int WriteAllOf(int fd, const char* bytes, size_t count, size_t& put) {
  put = 0;
  while (put < count) {
    ssize_t n = Retry([&] { return write(fd, bytes + put, count - put); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    put += static_cast<size_t>(n);
  }
  return 0;
}

// The screen takes what it can: a report that cannot be shown has nowhere else to go.
void WriteAll(int fd, const char* bytes, size_t count) {
  size_t put = 0;
  (void)WriteAllOf(fd, bytes, count, put);
}

// The real host asks no hook before the steps of an operation.
class NoSteps final : public StepHook {
 public:
  Error Check(Step) override { return Error::kNone; }
  Error CheckWrite(size_t, size_t&) override { return Error::kNone; }
};
NoSteps gNoSteps;

class PosixHost final : public Host {
 public:
  PosixHost() = default;
  explicit PosixHost(const DriveRoots& roots) : given_(roots), givenRoots_(true) {}

  void SetArguments(int argc, char** argv) override;
  void PrepareSignals() override;
  bool RunsAsSuperuser() override;
  const std::vector<std::string>& Arguments() override { return arguments_; }
  std::string ProgramPath() override;
  std::string ProgramDirectory() override;
  bool GetEnvironment(const std::string& name, std::string& value) override;
  [[noreturn]] void ExitProcess(int status) override;
  Error RunProgram(const std::string& hostProgram, const std::vector<std::string>& args, int stdoutHandle,
                   int& exitStatus) override;
  Error OpenOutputFile(const Resolved& entry, bool append, int& handle) override;
  std::string FindProgram(const std::string& name, const std::string& extraDir) override;

  Error WriteStandardOutput(const char* bytes, size_t count) override;
  void WriteScreen(const char* bytes, size_t count) override;

  bool DriveExists(char letter) override;
  char CurrentDrive() override;
  std::string CurrentDirectoryOf(char letter) override;
  Error ResolvePath(const std::string& dosPath, Resolved& out) override;
  Error Inspect(const Resolved& entry, EntryInfo& info) override;
  Error ListDirectory(const Resolved& where, std::vector<std::string>& names) override;
  Error IdentifyHostFile(int handle, Identity& identity) override;
  Error IdentifyHostEntry(const Resolved& entry, Identity& identity) override;

  Error OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate, int& handle) override;
  Error ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) override;
  Error WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) override;
  Error FlushHostFile(int handle) override;
  Error HostFileLength(int handle, int64_t& length) override;
  Error GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) override;
  void CloseHostFile(int handle) override;
  Error DeleteHostFile(const Resolved& entry) override;
  Error RenameHostFile(const Resolved& from, const Resolved& to) override;
  Error FlushHostDirectory(const Resolved& where) override;
  Error CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle) override;
  Error ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName) override;
  Error DeleteReplacementFile(int handle, const Resolved& entry, const std::string& hiddenName) override;
  Error LockHostFile(const Resolved& entry, bool& taken) override;

  void HookSteps(StepHook* hook) override { hook_ = hook == nullptr ? &gNoSteps : hook; }

 private:
  // Read at the first use, as the roots stay held open from then on.
  const DriveTable& Drives() {
    if (!drives_.loaded) LoadDrives(givenRoots_ ? given_ : RootsFromEnvironment(), drives_);
    return drives_;
  }
  Screen& TheScreen() {
    if (!screen_.ready) OpenScreen(screen_);
    return screen_;
  }

  DriveRoots given_;
  bool givenRoots_ = false;
  DriveTable drives_;
  std::vector<std::string> arguments_;
  Screen screen_;
  HeldLock lock_;
  StepHook* hook_ = &gNoSteps;
};

}  // namespace

// ---- process

void PosixHost::SetArguments(int argc, char** argv) {
  arguments_.clear();
  for (int k = 1; k < argc; ++k) arguments_.emplace_back(argv[k]);
}

void PosixHost::PrepareSignals() {
  // A write beyond a file-size limit then fails with EFBIG, and a write to a pipe
  // whose reader has gone with EPIPE, each reported by the operation that met it.
  for (size_t k = 0; k < std::size(kLimitSignals); ++k) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = kLimitSignals[k] == SIGXCPU ? NoteCpuLimit : SIG_IGN;
    action.sa_flags = SA_RESTART;
    sigaction(kLimitSignals[k], &action, &gInherited[k]);
  }
  gSignalsPrepared = true;
}

bool PosixHost::RunsAsSuperuser() { return geteuid() == 0; }

std::string PosixHost::ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

std::string PosixHost::ProgramDirectory() {
  std::string path = ProgramPath();
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return "";
  return cut == 0 ? "/" : path.substr(0, cut);
}

bool PosixHost::GetEnvironment(const std::string& name, std::string& value) {
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return false;
  value = found;
  return true;
}

void PosixHost::ExitProcess(int status) {
  ReleaseLock(lock_);
  if (screen_.fd > 2) close(screen_.fd);
  std::exit(status);
}

Error PosixHost::RunProgram(const std::string& hostProgram, const std::vector<std::string>& args, int stdoutHandle,
               int& exitStatus) {
  int out = stdoutHandle;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(hostProgram.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return ErrorFromHost(errno);
  if (child == 0) {
    RestoreSignals();
    if (out >= 0) dup2(out, 1);
    execv(hostProgram.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (Retry([&] { return waitpid(child, &status, 0); }) < 0) return ErrorFromHost(errno);
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  return Error::kNone;
}

namespace {

constexpr Error kRefused = Error::kAccessRefused;

bool HasWriteBit(const struct stat& info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// Hands out a file opened without waiting and found to be the regular file it must
// be: emptied only now, when `empty`, and waiting again on later reads and writes.
// Closed when it cannot be emptied.
Error TakeCheckedFile(int fd, bool empty, int& handle) {
  if (empty && Retry([&] { return ftruncate(fd, 0); }) != 0) {
    int error = errno;
    close(fd);
    return ErrorFromHost(error);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle = fd;
  return Error::kNone;
}

// Opens what a symbolic link, held open as `link` (O_PATH), points to, for writing
// output. Only a link that the process's user or the directory's owner made is
// followed: anyone else who may write the directory could point it at any file.
// The target text is read from the link held open, so the link checked is the
// link followed. The descriptor, or -1 when refused.
int OpenThroughLink(const Directory& dir, int link, const struct stat& linkInfo, int flags) {
  struct stat dirInfo;
  if (fstat(dir.handle, &dirInfo) != 0) return -1;
  if (linkInfo.st_uid != geteuid() && linkInfo.st_uid != dirInfo.st_uid) return -1;
  char target[PATH_MAX];
  ssize_t length = readlinkat(link, "", target, sizeof target - 1);
  if (length <= 0) return -1;
  target[length] = '\0';
  // Beneath the drive's root, as every link is followed: an absolute target counts from it.
  std::string path = target[0] == '/' ? std::string(target) : BelowRoot(dir, target);
  return OpenBeneathRoot(dir.rootHandle, path, flags, 0);
}

}  // namespace

Error PosixHost::OpenOutputFile(const Resolved& entry, bool append, int& handle) {
  handle = -1;
  const std::string& name = entry.name;
  if (!entry.directory || name.empty() || name.find('/') != std::string::npos) return kRefused;
  const Directory& dir = *entry.directory;
  // Opened without waiting and checked before anything is emptied: a pipe or a
  // device under the name must neither hang the run nor take the output.
  int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
  int fd = -1;
  int link = Retry([&] { return openat(dir.handle, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  struct stat info;
  if (link < 0) {
    // A new name; one that appears meanwhile is never opened through.
    if (errno == ENOENT)
      fd = Retry([&] { return openat(dir.handle, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666); });
  } else if (fstat(link, &info) == 0 && S_ISLNK(info.st_mode)) {
    fd = OpenThroughLink(dir, link, info, flags);
  } else {
    // O_NOFOLLOW: a link swapped in after the check is refused, never followed.
    fd = Retry([&] { return openat(dir.handle, name.c_str(), flags | O_NOFOLLOW); });
  }
  if (link >= 0) close(link);
  if (fd < 0) return kRefused;
  // Read-only means no write bit at all, also for root; decided before emptying.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !HasWriteBit(info)) {
    close(fd);
    return kRefused;
  }
  return TakeCheckedFile(fd, !append, handle);
}

std::string PosixHost::FindProgram(const std::string& name, const std::string& extraDir) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return "";
  std::vector<std::string> dirs;
  if (!extraDir.empty()) dirs.push_back(extraDir);
  std::string path;
  if (GetEnvironment("PATH", path)) {
    size_t start = 0;
    for (;;) {
      size_t colon = path.find(':', start);
      std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!dir.empty()) dirs.push_back(dir);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const std::string& dir : dirs) {
    int dirHandle = Retry([&] { return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (dirHandle < 0) continue;
    std::string entry = MatchEntry(dirHandle, name);
    close(dirHandle);
    if (entry.empty()) continue;
    std::string full = JoinHost(dir, entry);
    struct stat info;
    if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(full.c_str(), X_OK) == 0)
      return full;
  }
  return "";
}

// ---- console

Error PosixHost::WriteStandardOutput(const char* bytes, size_t count) {
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  size_t put = 0;
  // A write taken only in part is not reported.
  return ErrorFromHost(WriteAllOf(1, bytes, count, put));
}

void PosixHost::WriteScreen(const char* bytes, size_t count) {
  Screen& screen = TheScreen();
  if (!screen.convert) {
    WriteAll(screen.fd, bytes, count);
    return;
  }
  std::string converted;
  for (size_t k = 0; k < count; ++k) {
    char in = bytes[k];
    if (static_cast<unsigned char>(in) < 128) {
      converted += in;
      continue;
    }
    char out[8];
    char* inPtr = &in;
    size_t inLeft = 1;
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(screen.converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
      converted += '?';
    else
      converted.append(out, sizeof out - outLeft);
  }
  WriteAll(screen.fd, converted.data(), converted.size());
}

// ---- drives and names

std::string Resolved::HostPath() const { return JoinHost(hostDir, name); }

bool PosixHost::DriveExists(char letter) {
  if (letter < 'A' || letter > 'Z') return false;
  return !Drives().root[letter - 'A'].empty();
}

char PosixHost::CurrentDrive() {
  const DriveTable& drives = Drives();
  std::string cwd = WorkingDirectory();
  int best = -1;
  size_t bestLength = 0;
  for (int k = 0; k < 26; ++k) {
    const std::string& root = drives.root[k];
    if (root.empty() || !RootHolds(root, cwd)) continue;
    size_t length = root == "/" ? 0 : root.size();
    if (best < 0 || length > bestLength) {
      best = k;
      bestLength = length;
    }
  }
  return best < 0 ? 'C' : static_cast<char>('A' + best);
}

std::string PosixHost::CurrentDirectoryOf(char letter) {
  if (!DriveExists(letter) || letter != CurrentDrive()) return "";
  const std::string& root = Drives().root[letter - 'A'];
  std::string cwd = WorkingDirectory();
  if (!RootHolds(root, cwd)) return "";
  std::string below = cwd.substr(root == "/" ? 0 : root.size());
  return JoinDosComponents(SplitComponents(below));
}

Error PosixHost::ResolvePath(const std::string& dosPath, Resolved& out) {
  out = Resolved();
  DosPath split = SplitDosPath(dosPath);
  char drive = split.namesDrive ? split.drive : CurrentDrive();
  if (!DriveExists(drive)) return Error::kNoDrive;
  out.drive = drive;
  const std::string& last = split.last;
  // Each directory is looked up and opened as it is met, so a ".." leaves only a
  // directory that exists, and never climbs above the root of the drive. Each is
  // opened from the root along the stored names, beneath the root, so that no
  // link leads out of the drive.
  int rootHandle = Drives().rootHandle[drive - 'A'];
  std::vector<std::string> stored;
  auto pathOf = [&stored] {
    std::string path;
    for (const std::string& name : stored) path = path.empty() ? name : path + "/" + name;
    return path;
  };
  std::shared_ptr<const Directory> dir = OpenDirectory(rootHandle, "");
  if (!dir) return Error::kPathNotFound;
  auto descend = [&](const std::string& part) {
    std::string entry = MatchEntry(dir->handle, part);
    if (entry.empty()) return false;
    stored.push_back(entry);
    dir = OpenDirectory(rootHandle, pathOf());
    return dir != nullptr;
  };
  if (!split.fromRoot)
    for (const std::string& part : SplitComponents(CurrentDirectoryOf(drive)))
      if (!descend(part)) return Error::kPathNotFound;
  for (const std::string& part : split.directories) {
    switch (StepOf(part)) {
      case PathStep::Stay:
        break;
      case PathStep::Up:
        if (stored.empty()) break;
        stored.pop_back();
        if (!(dir = OpenDirectory(rootHandle, pathOf()))) return Error::kPathNotFound;
        break;
      case PathStep::Down:
        if (!descend(part)) return Error::kPathNotFound;
        break;
    }
  }
  out.directory = dir;
  out.hostDir = JoinHost(Drives().root[drive - 'A'], dir->belowRoot);
  if (last.empty()) {
    out.exists = true;
    return Error::kNone;
  }
  std::string entry = MatchEntry(dir->handle, last);
  out.exists = !entry.empty();
  out.name = out.exists ? entry : last;
  return Error::kNone;
}

Resolved Resolved::Sibling(const std::string& entryName) const {
  Resolved sibling = *this;
  sibling.name = entryName;
  return sibling;
}

Error PosixHost::Inspect(const Resolved& entry, EntryInfo& info) {
  info = EntryInfo();
  if (!entry.directory) return Error::kPathNotFound;
  struct stat st;
  if (int error = StatEntry(*entry.directory, entry.name, st)) {
    if (error == ENOENT || error == ENOTDIR) return Error::kNone;
    return ErrorFromHost(error);
  }
  info.kind = S_ISREG(st.st_mode) ? EntryKind::Regular
              : S_ISDIR(st.st_mode) ? EntryKind::Directory
                                    : EntryKind::Other;
  info.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return Error::kNone;
}

Error PosixHost::ListDirectory(const Resolved& where, std::vector<std::string>& names) {
  names.clear();
  if (!where.directory) return Error::kPathNotFound;
  if (!ReadNames(where.directory->handle, [&](std::string_view name) { names.emplace_back(name); }))
    return ErrorFromHost(errno);
  std::sort(names.begin(), names.end());
  return Error::kNone;
}

// ---- files

Error PosixHost::OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate, int& handle) {
  handle = -1;
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!entry.directory || entry.name.empty()) return Error::kAccessRefused;
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  if (creation == Creation::OpenOrCreate) flags |= O_CREAT;
  int fd = -1;
  if (creation == Creation::MustBeNew)
    fd = Retry([&] { return openat(entry.directory->handle, entry.name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, kPrivateFile); });
  else
    fd = OpenEntry(*entry.directory, entry.name, flags, 0666);
  if (fd < 0) return errno == EEXIST ? Error::kNameExists : ErrorFromHost(errno);
  // Emptying waits until the open file is known to be a regular file.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Error::kAccessRefused;
  }
  return TakeCheckedFile(fd, truncate && info.st_size != 0, handle);
}

Error PosixHost::ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) {
  got = 0;
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  while (got < count) {
    ssize_t n = Retry([&] { return pread(handle, bytes + got, count - got, offset + static_cast<int64_t>(got)); });
    if (n < 0) return ErrorFromHost(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return Error::kNone;
}

Error PosixHost::WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) {
  put = 0;
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  while (put < count) {
    ssize_t n = Retry([&] { return pwrite(handle, bytes + put, count - put, offset + static_cast<int64_t>(put)); });
    if (n < 0) {
      if (put > 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return Error::kNone;
      return ErrorFromHost(errno);
    }
    if (n == 0) break;
    put += static_cast<size_t>(n);
  }
  return Error::kNone;
}

Error PosixHost::FlushHostFile(int handle) {
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (Retry([&] { return fsync(handle); }) != 0 && errno != EINVAL && errno != EROFS) return ErrorFromHost(errno);
  return Error::kNone;
}

Error PosixHost::HostFileLength(int handle, int64_t& length) {
  struct stat info;
  if (fstat(handle, &info) != 0) return ErrorFromHost(errno);
  length = info.st_size;
  return Error::kNone;
}

namespace {

// Owner first: a change of owner may clear permission bits.
Error GiveAccessTo(int handle, mode_t mode, uid_t owner, gid_t group) {
  struct stat own;
  if (fstat(handle, &own) != 0) return ErrorFromHost(errno);
  if ((own.st_uid != owner || own.st_gid != group) && fchown(handle, owner, group) != 0 && errno != EPERM)
    return ErrorFromHost(errno);
  if (fchmod(handle, mode & kPermissionBits) != 0) return ErrorFromHost(errno);
  return Error::kNone;
}

int64_t Nanoseconds(const struct timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

void FillIdentity(const struct stat& st, Identity& identity) {
  identity.kind = S_ISREG(st.st_mode) ? EntryKind::Regular : S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
  identity.link = S_ISLNK(st.st_mode);
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.links = st.st_nlink;
  identity.size = st.st_size;
  identity.modified = Nanoseconds(st.st_mtim);
  identity.changed = Nanoseconds(st.st_ctim);
  identity.mode = st.st_mode & 07777;
  identity.owner = st.st_uid;
  identity.group = st.st_gid;
}

}  // namespace

Error PosixHost::GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) {
  return GiveAccessTo(handle, mode, owner, group);
}

Error PosixHost::IdentifyHostFile(int handle, Identity& identity) {
  identity = Identity();
  struct stat st;
  if (fstat(handle, &st) != 0) return ErrorFromHost(errno);
  FillIdentity(st, identity);
  return Error::kNone;
}

Error PosixHost::IdentifyHostEntry(const Resolved& entry, Identity& identity) {
  identity = Identity();
  if (!entry.directory) return Error::kNone;
  struct stat st;
  if (entry.name.empty() ? fstat(entry.directory->handle, &st) != 0
                         : Retry([&] {
                             return fstatat(entry.directory->handle, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
                           }) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error::kNone;
    return ErrorFromHost(errno);
  }
  FillIdentity(st, identity);
  return Error::kNone;
}

void PosixHost::CloseHostFile(int handle) {
  if (handle >= 0) close(handle);
}

Error PosixHost::DeleteHostFile(const Resolved& entry) {
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!entry.directory || entry.name.empty()) return Error::kAccessRefused;
  if (Retry([&] { return unlinkat(entry.directory->handle, entry.name.c_str(), 0); }) != 0) return ErrorFromHost(errno);
  return Error::kNone;
}

namespace {

// Renames without ever replacing an existing name; gives the host error code (0 on
// success). A file system without a no-replace rename gets link and unlink, which
// never replace either.
int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (Retry([&] { return renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE); }) == 0)
    return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  if (Retry([&] { return linkat(fromDir, from.c_str(), toDir, to.c_str(), 0); }) != 0) return errno;
  return Retry([&] { return unlinkat(fromDir, from.c_str(), 0); }) == 0 ? 0 : errno;
}

// Gives a complete file in a directory a name there that must not exist yet.
Error LinkIntoPlace(int dir, const std::string& from, const std::string& to) {
  int error = RenameNoReplace(dir, from, dir, to);
  return error == EEXIST ? Error::kNameExists : ErrorFromHost(error);
}

// Creates a new file under a hidden name beside `name` (".NAME.XXXXXX"), readable
// and writable by the process's user alone; gives the descriptor and the name.
int CreateHiddenBeside(int dir, const std::string& name, std::string& hidden) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    hidden = "." + name + ".";
    for (int k = 0; k < 6; ++k) hidden += kLetters[pick() % (sizeof kLetters - 1)];
    int fd = Retry([&] { return openat(dir, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Moves a regular file to another host file system. The copy is made under a hidden
// name beside the new name and takes the new name only when it is complete and on
// stable storage, so that the new name never holds a part of the file, not even
// when the process is killed during the copy. Then the old name is removed.
Error MoveByCopy(const Resolved& from, const Resolved& to, StepHook& steps) {
  int in = Retry([&] { return openat(from.directory->handle, from.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  if (in < 0) return ErrorFromHost(errno);
  struct stat info;
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return Error::kOtherDrive;
  }
  if (Error fault = steps.Check(Step::Open); Failed(fault)) {
    close(in);
    return fault;
  }
  int toDir = to.directory->handle;
  std::string part;
  int out = CreateHiddenBeside(toDir, to.name, part);
  if (out < 0) {
    int error = errno;
    close(in);
    return ErrorFromHost(error);
  }
  Error result = GiveAccessTo(out, info.st_mode, info.st_uid, info.st_gid);
  std::vector<char> buffer(1 << 16);
  while (result == Error::kNone) {
    if (Failed(result = steps.Check(Step::Read))) break;
    ssize_t n = Retry([&] { return read(in, buffer.data(), buffer.size()); });
    if (n < 0) { result = ErrorFromHost(errno); break; }
    if (n == 0) break;
    size_t allowed = static_cast<size_t>(n);
    if (Failed(result = steps.CheckWrite(allowed, allowed))) break;
    size_t done = 0;
    if (int error = WriteAllOf(out, buffer.data(), allowed, done)) result = ErrorFromHost(error);
    else if (done < static_cast<size_t>(n)) result = Error::kDiskFull;  // the disk took only part
    if (Failed(result)) break;
  }
  // A moved file keeps its modification time, as a rename would.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (result == Error::kNone && futimens(out, times) != 0) result = ErrorFromHost(errno);
  if (result == Error::kNone) result = steps.Check(Step::Flush);
  if (result == Error::kNone && Retry([&] { return fsync(out); }) != 0 && errno != EINVAL)
    result = ErrorFromHost(errno);
  close(in);
  if (close(out) != 0 && result == Error::kNone) result = ErrorFromHost(errno);
  if (result == Error::kNone) result = LinkIntoPlace(toDir, part, to.name);
  if (Failed(result)) {
    unlinkat(toDir, part.c_str(), 0);
    return result;
  }
  if (Retry([&] { return unlinkat(from.directory->handle, from.name.c_str(), 0); }) != 0) return ErrorFromHost(errno);
  return Error::kNone;
}

}  // namespace

Error PosixHost::RenameHostFile(const Resolved& from, const Resolved& to) {
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!from.directory || !to.directory || from.name.empty() || to.name.empty()) return Error::kNameExists;
  int error = RenameNoReplace(from.directory->handle, from.name, to.directory->handle, to.name);
  if (error == EXDEV) return MoveByCopy(from, to, *hook_);
  // Every refusal of a rename counts as a name that is taken.
  if (error == EEXIST || error == ENOTEMPTY || error == EACCES || error == EPERM) return Error::kNameExists;
  return ErrorFromHost(error);
}

namespace {

constexpr int kMaxHiddenNameTries = 100;
constexpr std::string_view kHiddenNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".NAME." and six random letters: a name beside `name` in its directory.
std::string HiddenNameBeside(const std::string& name) {
  unsigned char random[6] = {};
  if (getentropy(random, sizeof random) != 0) {
    uint64_t seed = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(time(nullptr));
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(seed >>= 8);
  }
  std::string suffix;
  for (unsigned char byte : random) suffix += kHiddenNameLetters[byte % kHiddenNameLetters.size()];
  return "." + name + "." + suffix;
}


}  // namespace

Error PosixHost::CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle) {
  handle = -1;
  if (!entry.directory || entry.name.empty()) return kRefused;
  const Directory& dir = *entry.directory;
  struct stat info;
  if (Retry([&] { return fstatat(dir.handle, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0) {
    if (S_ISREG(info.st_mode) && !HasWriteBit(info)) return kRefused;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return kRefused;
  } else if (errno != ENOENT) {
    return ErrorFromHost(errno);
  }
  for (int attempt = 0; attempt < kMaxHiddenNameTries; ++attempt) {
    std::string hidden = HiddenNameBeside(entry.name);
    // Readable by the run's user alone until it is whole and takes the name.
    int fd = Retry([&] {
      return openat(dir.handle, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd >= 0) {
      hiddenName = hidden;
      handle = fd;
      return Error::kNone;
    }
    if (errno != EEXIST) return ErrorFromHost(errno);
  }
  return Error::kNameExists;
}

Error PosixHost::ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName) {
  if (!entry.directory) return kRefused;
  const Directory& dir = *entry.directory;
  // The rights any new file of the run's user gets.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(handle, 0666 & ~mask) != 0) return ErrorFromHost(errno);
  if (!NameDenotes(dir, hiddenName, handle)) return kRefused;
  if (Retry([&] { return renameat(dir.handle, hiddenName.c_str(), dir.handle, entry.name.c_str()); }) != 0)
    return ErrorFromHost(errno);
  return NameDenotes(dir, entry.name, handle) ? Error::kNone : kRefused;
}

Error PosixHost::DeleteReplacementFile(int handle, const Resolved& entry, const std::string& hiddenName) {
  if (!entry.directory || !NameDenotes(*entry.directory, hiddenName, handle)) return Error::kNone;
  if (Retry([&] { return unlinkat(entry.directory->handle, hiddenName.c_str(), 0); }) != 0)
    return ErrorFromHost(errno);
  return Error::kNone;
}

Error PosixHost::FlushHostDirectory(const Resolved& where) {
  if (!where.directory) return Error::kPathNotFound;
  int fd = Retry([&] { return openat(where.directory->handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return ErrorFromHost(errno);
  Error result = Error::kNone;
  if (Retry([&] { return fsync(fd); }) != 0 && errno != EINVAL && errno != EROFS) result = ErrorFromHost(errno);
  close(fd);
  return result;
}

namespace {

constexpr int kLockTries = 8;

// An entry under the lock file's name that this user's runs may use as their lock.
bool IsOwnLockFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

}  // namespace

Error PosixHost::LockHostFile(const Resolved& entry, bool& taken) {
  taken = false;
  if (!entry.directory || entry.name.empty()) return Error::kPathNotFound;
  int dir = entry.directory->handle;
  const char* path = entry.name.c_str();
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    int fd = Retry([&] { return openat(dir, path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile); });
    if (fd < 0 && errno != EEXIST) return ErrorFromHost(errno);
    if (fd < 0) {
      // Opened without following a link and without waiting on a fifo.
      fd = Retry([&] { return openat(dir, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0 || !IsOwnLockFile(fd)) {
        if (fd >= 0) close(fd);
        if (Retry([&] { return unlinkat(dir, path, 0); }) != 0 && errno != ENOENT) return ErrorFromHost(errno);
        continue;
      }
    }
    if (Retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      int error = errno;
      close(fd);
      return error == EWOULDBLOCK ? Error::kNone : ErrorFromHost(error);
    }
    if (NameDenotes(*entry.directory, entry.name, fd)) {
      lock_ = {fd, entry.directory, entry.name};
      taken = true;
      return Error::kNone;
    }
    close(fd);  // the run that held it ended and removed it: try again
  }
  return Error::kNone;
}

namespace {

// Set at start-up when another host takes the real one's place.
Host* gHost = nullptr;

}  // namespace

Host& Current() {
  // Never destroyed: the report of a failing exit handler still goes through it.
  if (gHost == nullptr) gHost = MakePosixHost().release();
  return *gHost;
}

void Use(Host* host) { gHost = host; }

void ExitProcess(int status) {
  Current().ExitProcess(status);
  std::abort();  // never reached: a host's ExitProcess does not return
}

std::unique_ptr<Host> MakePosixHost() { return std::make_unique<PosixHost>(); }

std::unique_ptr<Host> MakePosixHost(const DriveRoots& roots) { return std::make_unique<PosixHost>(roots); }

}  // namespace rost::host
