// The POSIX host's resolution beneath a drive's root: nothing of a drive leads out
// of it, by openat2 where the host has it, otherwise by a walk one component at a
// time that never follows a link without reading it.
#include "host/host_posix.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <climits>

namespace rost::host {

namespace {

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

// Set once the kernel turns out to have no openat2, a fact of the kernel that
// holds for every host of the process: from then on resolutions are walked here.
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

}  // namespace

// Opens a path below a drive's root, following links beneath it: an absolute
// target counts from the root, and ".." never climbs above it.
int OpenBeneathRoot(int rootHandle, const std::string& belowRoot, int flags, mode_t mode) {
  return OpenHow(rootHandle, belowRoot.empty() ? "." : belowRoot, flags, mode,
                 RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
}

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

int OpenLinkTarget(int rootHandle, const std::string& linkDir, const std::string& target, int flags, mode_t mode,
                   int& holder) {
  holder = -1;
  std::string dirPath = linkDir, text = target;
  for (int links = 1;; ++links) {
    if (text.empty()) {
      errno = ENOENT;
      return -1;
    }
    std::string path = text[0] == '/' || dirPath.empty() ? text : dirPath + "/" + text;
    size_t cut = path.rfind('/');
    dirPath = cut == std::string::npos ? "" : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") {
      errno = EISDIR;
      return -1;
    }
    int dirHandle = OpenBeneathRoot(rootHandle, dirPath, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirHandle < 0) return -1;
    int fd = Retry([&] { return openat(dirHandle, name.c_str(), flags | O_NOFOLLOW, mode); });
    if (fd >= 0) {
      holder = dirHandle;
      return fd;
    }
    int error = errno;
    char next[PATH_MAX];
    ssize_t length = -1;
    if (error == ELOOP && links < kMaxLinks) length = readlinkat(dirHandle, name.c_str(), next, sizeof next - 1);
    close(dirHandle);
    if (length < 0) {
      errno = error;
      return -1;
    }
    text.assign(next, static_cast<size_t>(length));
  }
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

}  // namespace rost::host
