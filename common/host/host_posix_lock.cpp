// The POSIX host's lock file: one run of a user at a time in a directory.
#include "host/host_posix.h"

#include <sys/file.h>

#include <ctime>

namespace rost::host {

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the entry `name` of a held directory (not followed) still denotes the open file.
bool NameDenotes(const Directory& dir, const std::string& name, int fd) {
  struct stat held, named;
  return fstat(fd, &held) == 0 &&
         Retry([&] { return fstatat(dir.handle, name.c_str(), &named, AT_SYMLINK_NOFOLLOW); }) == 0 &&
         SameInode(held, named);
}

// The lock file leaves its name before the lock is let go: under the name, a lock
// file that no one holds is one that a run may swap out at once.
void ReleaseLock(HeldLock& lock) {
  if (lock.fd < 0) return;
  if (NameDenotes(*lock.directory, lock.name, lock.fd)) unlinkat(lock.directory->handle, lock.name.c_str(), 0);
  close(lock.fd);
  lock = HeldLock();
}

namespace {

// A lock file: an empty regular file that no one but its owner may open, so that
// no one else can hold it locked. (A second name does not make another user's hard
// link a lock of this user's, nor a file that others may read a lock.)
bool IsLockFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & 077) == 0 && info.st_size == 0;
}

// True when the entry `name` is the lock file of a live run: it holds the lock. A
// run of another user (one the superuser may look into) counts as much as one of
// this user's: the work files under the names beside it are that run's, and may
// hold the only copy of its list. Looked at without following a link or waiting on
// a fifo, and opened only when it is a lock file.
bool IsLiveLock(int dir, const std::string& name) {
  struct stat info, opened;
  if (Retry([&] { return fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0 || !IsLockFile(info))
    return false;
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Descriptor file(Retry([&] { return openat(dir, name.c_str(), flags); }));
  return file.fd >= 0 && fstat(file.fd, &opened) == 0 && SameInode(info, opened) &&
         Retry([&] { return flock(file.fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK;
}

// Whether the lock file stands under its name, at once or soon: another run of this
// user that swapped it out (it had looked at the name before this run's file came
// there) finds it held and swaps it back at once; a run killed in between never does.
constexpr int kSwapBackPolls = 1000;
constexpr long kSwapBackPollNanoseconds = 1000000;

bool HoldsName(const Directory& dir, const std::string& name, int fd) {
  for (int poll = 0; poll < kSwapBackPolls; ++poll) {
    if (NameDenotes(dir, name, fd)) return true;
    struct timespec pause = {0, kSwapBackPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
  return NameDenotes(dir, name, fd);
}

}  // namespace

Error PosixFileServices::DeleteLeftoverBeside(const Resolved& entry) {
  failures_.NoteSubject(entry.HostPath());
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!entry.directory || entry.name.empty()) return Error::kNone;
  int dir = entry.directory->handle;
  std::string hidden = FirstHiddenNameBeside(entry.name);
  struct stat info, opened;
  if (Retry([&] { return fstatat(dir, hidden.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0)
    return errno == ENOENT || errno == ENAMETOOLONG ? Error::kNone : failures_.FromHost(errno);
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) return Error::kNone;
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Descriptor file(Retry([&] { return openat(dir, hidden.c_str(), flags); }));
  if (file.fd < 0 || fstat(file.fd, &opened) != 0 || !SameInode(info, opened) ||
      Retry([&] { return flock(file.fd, LOCK_EX | LOCK_NB); }) != 0)
    return Error::kNone;
  // Held locked now: the name holds no live process's file.
  if (NameDenotes(*entry.directory, hidden, file.fd) && RemoveEntryAt(dir, hidden, 0) != 0 && errno != ENOENT)
    return failures_.FromHost(errno);
  return Error::kNone;
}

// Made and locked under a hidden name first, the lock file is held from the moment
// it takes the name, and the name is never free on the way: a file planted there
// again and again cannot keep it from this run.
Error PosixFileServices::LockHostFile(const Resolved& entry, bool& taken) {
  failures_.NoteSubject(entry.HostPath());
  taken = false;
  if (!entry.directory || entry.name.empty()) return Error::kPathNotFound;
  const Directory& dir = *entry.directory;
  std::string hidden;
  Descriptor file(CreateHiddenBeside(dir.handle, entry.name, O_RDONLY, hidden));
  if (file.fd < 0) return failures_.FromHost(errno);
  Error result = Error::kNone;
  bool stays = false;
  if (Retry([&] { return flock(file.fd, LOCK_EX | LOCK_NB); }) != 0) result = failures_.FromHost(errno);
  if (!Failed(result)) result = PutInPlace(failures_, dir, hidden, entry.name, IsLiveLock, stays);
  if (!Failed(result) && !stays) taken = HoldsName(dir, entry.name, file.fd);
  if (taken) {
    lock_ = {file.Release(), entry.directory, entry.name};
    return Error::kNone;
  }
  if (NameDenotes(dir, hidden, file.fd)) unlinkat(dir.handle, hidden.c_str(), 0);
  return result;
}

}  // namespace rost::host
