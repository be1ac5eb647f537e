// The POSIX host's lock file: one run of a user at a time in a directory.
#include "host/host_posix.h"

#include <sys/file.h>

namespace rost::host {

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

}  // namespace rost::host
