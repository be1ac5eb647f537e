// POSIX side of the host layer. Everything that includes a system header lives here.
#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <climits>

#include "host/fault.h"

namespace rost::host {

namespace {

std::vector<std::string> gArguments;

// Files given rights never get set-id or sticky bits. Work files and lock files are
// the process's user's alone.
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kPrivateFile = 0600;

// Retries a system call that was interrupted by a signal.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (AsciiUpper(a[k]) != AsciiUpper(b[k])) return false;
  return true;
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
};
DriveTable gDrives;

const DriveTable& Drives() {
  if (gDrives.loaded) return gDrives;
  gDrives.loaded = true;
  for (int k = 0; k < 26; ++k) {
    std::string name = std::string("DOS_DRIVE_") + static_cast<char>('A' + k);
    const char* value = std::getenv(name.c_str());
    std::string dir;
    if (value != nullptr && *value != '\0')
      dir = value;
    else if (k == 'C' - 'A')
      dir = "/";
    if (dir.empty()) continue;
    char canonical[PATH_MAX];
    if (realpath(dir.c_str(), canonical) != nullptr) gDrives.root[k] = canonical;
  }
  return gDrives;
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

// Splits a text on "\" and "/" into components, dropping empty ones.
std::vector<std::string> SplitComponents(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The entry of `dir` that `name` denotes: the exact spelling when it exists,
// otherwise the first case-blind match in byte order. Empty when none.
// A name that is not spelled as stored costs one pass over the directory, with
// nothing kept but the best match: the directory of a server's lists may hold
// thousands of names, and a run looks up several names that are not there.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  struct stat info;
  if (Retry([&] { return lstat(JoinHost(dir, name).c_str(), &info); }) == 0) return name;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return "";
  std::string best;
  while (dirent* entry = readdir(stream)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == ".." || !SameIgnoringCase(candidate, name)) continue;
    if (best.empty() || candidate < best) best.assign(candidate);
  }
  closedir(stream);
  return best;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return Retry([&] { return stat(path.c_str(), &info); }) == 0 && S_ISDIR(info.st_mode);
}

// ---- screen

struct Screen {
  bool ready = false;
  int fd = 2;
  bool convert = false;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);
};
Screen gScreen;

Screen& TheScreen() {
  if (gScreen.ready) return gScreen;
  gScreen.ready = true;
  int tty = Retry([] { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  if (tty >= 0) gScreen.fd = tty;
  if (isatty(gScreen.fd)) {
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) {
      gScreen.converter = iconv_open("UTF-8", "IBM437");
      gScreen.convert = gScreen.converter != reinterpret_cast<iconv_t>(-1);
    }
    setlocale(LC_CTYPE, "C");
  }
  return gScreen;
}

// ---- the lock file

struct HeldLock {
  int fd = -1;
  std::string path;
};
HeldLock gLock;

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the name still denotes the open file.
bool NameDenotes(const std::string& path, int fd) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && Retry([&] { return lstat(path.c_str(), &named); }) == 0 && SameInode(held, named);
}

// The lock file leaves its name before the lock is let go, so that a run that
// opened it meanwhile finds, once it holds the lock, that the name is gone.
void ReleaseLock() {
  if (gLock.fd < 0) return;
  if (NameDenotes(gLock.path, gLock.fd)) unlink(gLock.path.c_str());
  close(gLock.fd);
  gLock.fd = -1;
}

void WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = Retry([&] { return write(fd, bytes, count); });
    if (put <= 0) return;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

}  // namespace

// ---- process

void SetArguments(int argc, char** argv) {
  gArguments.clear();
  for (int k = 1; k < argc; ++k) gArguments.emplace_back(argv[k]);
}

const std::vector<std::string>& Arguments() { return gArguments; }

std::string ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ProgramDirectory() {
  std::string path = ProgramPath();
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return "";
  return cut == 0 ? "/" : path.substr(0, cut);
}

bool GetEnvironment(const std::string& name, std::string& value) {
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return false;
  value = found;
  return true;
}

void ExitProcess(int status) {
  ReleaseLock();
  if (gScreen.fd > 2) close(gScreen.fd);
  std::exit(status);
}

int RunProgram(const std::string& hostProgram, const std::vector<std::string>& args,
               const std::string& stdoutPath, bool append, int& exitStatus) {
  int out = -1;
  if (!stdoutPath.empty()) {
    // Opened without waiting and checked before anything is emptied: a pipe or a
    // device under the name must neither hang the run nor take the output.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    out = Retry([&] { return open(stdoutPath.c_str(), flags, 0666); });
    if (out < 0) return ErrorFromHost(errno);
    struct stat info;
    if (fstat(out, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(out);
      return 75;
    }
    if (!append && Retry([&] { return ftruncate(out, 0); }) != 0) {
      int error = errno;
      close(out);
      return ErrorFromHost(error);
    }
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(hostProgram.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    if (out >= 0) close(out);
    return ErrorFromHost(error);
  }
  if (child == 0) {
    if (out >= 0) dup2(out, 1);
    execv(hostProgram.c_str(), argv.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  int status = 0;
  if (Retry([&] { return waitpid(child, &status, 0); }) < 0) return ErrorFromHost(errno);
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  return 0;
}

std::string FindProgram(const std::string& name, const std::string& extraDir) {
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
    std::string entry = MatchEntry(dir, name);
    if (entry.empty()) continue;
    std::string full = JoinHost(dir, entry);
    struct stat info;
    if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(full.c_str(), X_OK) == 0)
      return full;
  }
  return "";
}

// ---- console

int WriteStandardOutput(const char* bytes, size_t count) {
  if (int fault = fault::Check(fault::Kind::Console)) return fault;
  while (count > 0) {
    ssize_t put = Retry([&] { return write(1, bytes, count); });
    if (put < 0) return ErrorFromHost(errno);
    if (put == 0) return 0;  // a write taken only in part is not reported
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return 0;
}

void WriteScreen(const char* bytes, size_t count) {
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

bool DriveExists(char letter) {
  if (letter < 'A' || letter > 'Z') return false;
  return !Drives().root[letter - 'A'].empty();
}

char CurrentDrive() {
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

std::string CurrentDirectoryOf(char letter) {
  if (!DriveExists(letter) || letter != CurrentDrive()) return "";
  const std::string& root = Drives().root[letter - 'A'];
  std::string cwd = WorkingDirectory();
  if (!RootHolds(root, cwd)) return "";
  std::string below = cwd.substr(root == "/" ? 0 : root.size());
  std::string dos;
  for (const std::string& part : SplitComponents(below)) {
    if (!dos.empty()) dos += '\\';
    dos += part;
  }
  return dos;
}

int ResolvePath(const std::string& dosPath, Resolved& out) {
  out = Resolved();
  std::string rest = dosPath;
  char drive = CurrentDrive();
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    drive = AsciiUpper(dosPath[0]);
    rest = dosPath.substr(2);
  }
  if (!DriveExists(drive)) return 68;
  out.drive = drive;
  bool fromRoot = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  std::vector<std::string> parts = SplitComponents(rest);
  bool endsInDirectory = rest.empty() || rest.back() == '\\' || rest.back() == '/' || parts.empty() ||
                         parts.back() == "." || parts.back() == "..";
  std::string last;
  if (!endsInDirectory) {
    last = parts.back();
    parts.pop_back();
  }
  // Each directory is looked up as it is met, so a ".." leaves only a directory
  // that exists, and never climbs above the root of the drive.
  std::vector<std::string> dirs{Drives().root[drive - 'A']};
  auto descend = [&dirs](const std::string& part) {
    std::string entry = MatchEntry(dirs.back(), part);
    if (entry.empty()) return false;
    std::string dir = JoinHost(dirs.back(), entry);
    if (!IsDirectory(dir)) return false;
    dirs.push_back(dir);
    return true;
  };
  if (!fromRoot)
    for (const std::string& part : SplitComponents(CurrentDirectoryOf(drive)))
      if (!descend(part)) return 76;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (dirs.size() > 1) dirs.pop_back();
      continue;
    }
    if (!descend(part)) return 76;
  }
  std::string dir = dirs.back();
  out.hostDir = dir;
  if (last.empty()) {
    out.exists = true;
    return 0;
  }
  std::string entry = MatchEntry(dir, last);
  out.exists = !entry.empty();
  out.name = out.exists ? entry : last;
  return 0;
}

int Inspect(const std::string& hostPath, EntryInfo& info) {
  info = EntryInfo();
  struct stat st;
  if (Retry([&] { return stat(hostPath.c_str(), &st); }) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return ErrorFromHost(errno);
  }
  info.kind = S_ISREG(st.st_mode) ? EntryKind::Regular
              : S_ISDIR(st.st_mode) ? EntryKind::Directory
                                    : EntryKind::Other;
  info.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return 0;
}

int ListDirectory(const std::string& hostDir, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return ErrorFromHost(errno);
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return 0;
}

// ---- files

int OpenHostFile(const std::string& hostPath, Access access, Creation creation, bool truncate,
                 int& handle) {
  handle = -1;
  if (int fault = fault::Check(fault::Kind::Open)) return fault;
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  if (creation == Creation::OpenOrCreate) flags |= O_CREAT;
  if (creation == Creation::MustBeNew) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  if (truncate) {
    // Emptying waits until we know the entry is a regular file.
    struct stat info;
    if (stat(hostPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return 75;
    flags |= O_TRUNC;
  }
  mode_t mode = creation == Creation::MustBeNew ? kPrivateFile : 0666;
  int fd = Retry([&] { return open(hostPath.c_str(), flags, mode); });
  if (fd < 0) return errno == EEXIST ? 58 : ErrorFromHost(errno);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return 75;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle = fd;
  return 0;
}

int ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) {
  got = 0;
  if (int fault = fault::Check(fault::Kind::Read)) return fault;
  while (got < count) {
    ssize_t n = Retry([&] { return pread(handle, bytes + got, count - got, offset + static_cast<int64_t>(got)); });
    if (n < 0) return ErrorFromHost(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) {
  put = 0;
  size_t allowed = count;
  if (int fault = fault::CheckWrite(count, allowed)) return fault;
  while (put < allowed) {
    ssize_t n = Retry([&] { return pwrite(handle, bytes + put, allowed - put, offset + static_cast<int64_t>(put)); });
    if (n < 0) {
      if (put > 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return 0;
      return ErrorFromHost(errno);
    }
    if (n == 0) break;
    put += static_cast<size_t>(n);
  }
  return 0;
}

int FlushHostFile(int handle) {
  if (int fault = fault::Check(fault::Kind::Flush)) return fault;
  if (Retry([&] { return fsync(handle); }) != 0 && errno != EINVAL && errno != EROFS) return ErrorFromHost(errno);
  return 0;
}

int HostFileLength(int handle, int64_t& length) {
  if (int fault = fault::Check(fault::Kind::Length)) return fault;
  struct stat info;
  if (fstat(handle, &info) != 0) return ErrorFromHost(errno);
  length = info.st_size;
  return 0;
}

namespace {

// Owner first: a change of owner may clear permission bits.
int GiveAccessTo(int handle, mode_t mode, uid_t owner, gid_t group) {
  struct stat own;
  if (fstat(handle, &own) != 0) return ErrorFromHost(errno);
  if ((own.st_uid != owner || own.st_gid != group) && fchown(handle, owner, group) != 0 && errno != EPERM)
    return ErrorFromHost(errno);
  if (fchmod(handle, mode & kPermissionBits) != 0) return ErrorFromHost(errno);
  return 0;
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

int GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) {
  if (int fault = fault::Check(fault::Kind::Access)) return fault;
  return GiveAccessTo(handle, mode, owner, group);
}

int IdentifyHostFile(int handle, Identity& identity) {
  identity = Identity();
  struct stat st;
  if (fstat(handle, &st) != 0) return ErrorFromHost(errno);
  FillIdentity(st, identity);
  return 0;
}

int IdentifyHostEntry(const std::string& hostPath, Identity& identity) {
  identity = Identity();
  struct stat st;
  if (Retry([&] { return lstat(hostPath.c_str(), &st); }) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return ErrorFromHost(errno);
  }
  FillIdentity(st, identity);
  return 0;
}

void CloseHostFile(int handle) {
  if (handle >= 0) close(handle);
}

int DeleteHostFile(const std::string& hostPath) {
  if (int fault = fault::Check(fault::Kind::Delete)) return fault;
  if (Retry([&] { return unlink(hostPath.c_str()); }) != 0) return ErrorFromHost(errno);
  return 0;
}

namespace {

// Renames without ever replacing an existing name; gives the host error code (0 on
// success). A file system without a no-replace rename gets link and unlink, which
// never replace either.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (Retry([&] { return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); }) == 0)
    return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  return unlink(from.c_str()) == 0 ? 0 : errno;
}

// Gives a complete file in another directory of the same host file system a name
// that must not exist yet.
int LinkIntoPlace(const std::string& from, const std::string& to) {
  int error = RenameNoReplace(from, to);
  return error == EEXIST ? 58 : ErrorFromHost(error);
}

// Moves a regular file to another host file system. The copy is made under a hidden
// name beside the new name and takes the new name only when it is complete and on
// stable storage, so that the new name never holds a part of the file, not even
// when the process is killed during the copy. Then the old name is removed.
int MoveByCopy(const std::string& from, const std::string& to) {
  int in = Retry([&] { return open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  if (in < 0) return ErrorFromHost(errno);
  struct stat info;
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return 74;
  }
  if (int fault = fault::Check(fault::Kind::Open)) {
    close(in);
    return fault;
  }
  size_t cut = to.find_last_of('/');
  std::string part = to.substr(0, cut + 1) + "." + to.substr(cut + 1) + ".XXXXXX";
  int out = Retry([&] { return mkostemp(part.data(), O_CLOEXEC); });
  if (out < 0) {
    int error = errno;
    close(in);
    return ErrorFromHost(error);
  }
  int result = GiveAccessTo(out, info.st_mode, info.st_uid, info.st_gid);
  std::vector<char> buffer(1 << 16);
  while (result == 0) {
    if ((result = fault::Check(fault::Kind::Read)) != 0) break;
    ssize_t n = Retry([&] { return read(in, buffer.data(), buffer.size()); });
    if (n < 0) { result = ErrorFromHost(errno); break; }
    if (n == 0) break;
    size_t allowed = static_cast<size_t>(n);
    if ((result = fault::CheckWrite(allowed, allowed)) != 0) break;
    ssize_t done = 0;
    while (done < static_cast<ssize_t>(allowed)) {
      ssize_t put = Retry([&] { return write(out, buffer.data() + done, allowed - static_cast<size_t>(done)); });
      if (put <= 0) { result = put < 0 ? ErrorFromHost(errno) : 61; break; }
      done += put;
    }
    if (result == 0 && done < n) result = 61;  // the disk took only part
    if (result != 0) break;
  }
  // A moved file keeps its modification time, as a rename would.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (result == 0 && futimens(out, times) != 0) result = ErrorFromHost(errno);
  if (result == 0) result = fault::Check(fault::Kind::Flush);
  if (result == 0 && Retry([&] { return fsync(out); }) != 0 && errno != EINVAL) result = ErrorFromHost(errno);
  close(in);
  if (close(out) != 0 && result == 0) result = ErrorFromHost(errno);
  if (result == 0) result = LinkIntoPlace(part, to);
  if (result != 0) {
    unlink(part.c_str());
    return result;
  }
  if (Retry([&] { return unlink(from.c_str()); }) != 0) return ErrorFromHost(errno);
  return 0;
}

}  // namespace

int RenameHostFile(const std::string& from, const std::string& to) {
  if (int fault = fault::Check(fault::Kind::Rename)) return fault;
  int error = RenameNoReplace(from, to);
  if (error == EXDEV) return MoveByCopy(from, to);
  // Every refusal of a rename counts as a name that is taken.
  if (error == EEXIST || error == ENOTEMPTY || error == EACCES || error == EPERM) return 58;
  return ErrorFromHost(error);
}

int FlushHostDirectory(const std::string& hostDir) {
  if (int fault = fault::Check(fault::Kind::Flush)) return fault;
  int fd = Retry([&] { return open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return ErrorFromHost(errno);
  int result = 0;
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

int LockHostFile(const std::string& hostPath, bool& taken) {
  taken = false;
  if (int fault = fault::Check(fault::Kind::Lock)) return fault;
  const char* path = hostPath.c_str();
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    int fd = Retry([&] { return open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile); });
    if (fd < 0 && errno != EEXIST) return ErrorFromHost(errno);
    if (fd < 0) {
      // Opened without following a link and without waiting on a fifo.
      fd = Retry([&] { return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0 || !IsOwnLockFile(fd)) {
        if (fd >= 0) close(fd);
        if (Retry([&] { return unlink(path); }) != 0 && errno != ENOENT) return ErrorFromHost(errno);
        continue;
      }
    }
    if (Retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      int error = errno;
      close(fd);
      return error == EWOULDBLOCK ? 0 : ErrorFromHost(error);
    }
    if (NameDenotes(hostPath, fd)) {
      gLock = {fd, hostPath};
      taken = true;
      return 0;
    }
    close(fd);  // the run that held it ended and removed it: try again
  }
  return 0;
}

// The error table. A host error that no row names is an unexpected system failure (51).
int ErrorFromHost(int hostError) {
  switch (hostError) {
    case 0: return 0;
    case ENOENT: return 53;
    case ENOTDIR: case ELOOP: return 76;
    case EACCES: case EPERM: case EISDIR: return 75;
    case ENOSPC: case EDQUOT: case EFBIG: return 61;
    case EROFS: case EAGAIN: case EBUSY: case ETXTBSY: case EDEADLK: case ENOLCK: return 70;
    case EIO: return 72;
    case EMFILE: case ENFILE: return 67;
    case EXDEV: return 74;
    case EEXIST: case ENOTEMPTY: return 58;
    case ENAMETOOLONG: return 64;
    case ENOMEM: return 7;
    case EOVERFLOW: return 6;
    case ENXIO: case ENODEV: case ENOMEDIUM: return 71;
    case EPIPE: case ENOTCONN: return 57;
    default: return 51;
  }
}

}  // namespace rost::host
