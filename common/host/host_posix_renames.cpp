// The POSIX host's renames: never over an existing name, by copy across host file
// systems, and the replacement file written whole under a hidden name before it
// takes the place of another.
#include "host/host_posix.h"

#include <sys/file.h>

#include <climits>
#include <cstdint>
#include <ctime>

namespace rost::host {

namespace {

// Renames without ever replacing an existing name; gives the host error code (0 on
// success). A file system without a no-replace rename gets link and unlink, which
// never replace either.
int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (Retry([&] { return renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE); }) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  if (Retry([&] { return linkat(fromDir, from.c_str(), toDir, to.c_str(), 0); }) != 0) return errno;
  if (Retry([&] { return unlinkat(fromDir, from.c_str(), 0); }) != 0) return errno;
  return 0;
}

// Gives a complete file in a directory a name there that must not exist yet.
Error LinkIntoPlace(FailureRecord& failures, int dir, const std::string& from, const std::string& to) {
  int error = RenameNoReplace(dir, from, dir, to);
  return error == EEXIST ? Error::kNameExists : failures.FromHost(error);
}

constexpr int kMaxHiddenNameTries = 100;
constexpr std::string_view kHiddenNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".NAME." and six random letters: a name beside `name` in its directory.
std::string RandomHiddenNameBeside(const std::string& name) {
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

// The six letters are the process's user's number in the letters' base: a run
// finds what an earlier run of its user left by this one name.
std::string FirstHiddenNameBeside(const std::string& name) {
  std::string suffix;
  for (uint64_t number = geteuid(), k = 0; k < 6; ++k, number /= kHiddenNameLetters.size())
    suffix += kHiddenNameLetters[number % kHiddenNameLetters.size()];
  return "." + name + "." + suffix;
}

namespace {

// Moves a regular file to another host file system. The copy is made under a hidden
// name beside the new name and takes the new name only when it is complete and on
// stable storage, so that the new name never holds a part of the file, not even
// when the process is killed during the copy. Then the old name is removed.
Error MoveByCopy(FailureRecord& failures, const Resolved& from, const Resolved& to, StepHook& steps) {
  const char* name = from.name.c_str();
  Descriptor in(Retry([&] { return openat(from.directory->handle, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
  if (in.fd < 0) return failures.FromHost(errno);
  struct stat info;
  if (fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode)) return Error::kOtherDrive;
  if (Error fault = steps.Check(Step::Open); Failed(fault)) return fault;
  int toDir = to.directory->handle;
  std::string part;
  int out = CreateHiddenBeside(toDir, to.name, O_RDWR, part);
  if (out < 0) return failures.FromHost(errno);
  // Held locked while it is written: a later run takes it for a leftover only once
  // no live process holds it (DeleteLeftoverBeside).
  (void)flock(out, LOCK_EX | LOCK_NB);
  Error result = GiveAccessTo(failures, out, info.st_mode, info.st_uid, info.st_gid);
  std::vector<char> buffer(1 << 16);
  while (result == Error::kNone) {
    if (Failed(result = steps.Check(Step::Read))) break;
    ssize_t n = Retry([&] { return read(in.fd, buffer.data(), buffer.size()); });
    if (n < 0) { result = failures.FromHost(errno); break; }
    if (n == 0) break;
    size_t allowed = static_cast<size_t>(n);
    if (Failed(result = steps.CheckWrite(allowed, allowed))) break;
    size_t done = 0;
    if (int error = WriteAllOf(out, buffer.data(), allowed, done)) result = failures.FromHost(error);
    else if (done < static_cast<size_t>(n)) result = Error::kDiskFull;  // the disk took only part
  }
  // A moved file keeps its modification time, as a rename would.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (result == Error::kNone && futimens(out, times) != 0) result = failures.FromHost(errno);
  if (result == Error::kNone) result = steps.Check(Step::Flush);
  if (result == Error::kNone && Retry([&] { return fsync(out); }) != 0 && errno != EINVAL)
    result = failures.FromHost(errno);
  if (close(out) != 0 && result == Error::kNone) result = failures.FromHost(errno);
  if (result == Error::kNone) result = LinkIntoPlace(failures, toDir, part, to.name);
  if (Failed(result)) {
    RemoveEntryAt(toDir, part, 0);
    return result;
  }
  if (RemoveEntryAt(from.directory->handle, from.name, 0) != 0) return failures.FromHost(errno);
  return Error::kNone;
}

// Swaps two names of a directory in one step. A host file system without the
// exchange gets a rename that replaces `to`, which works for anything but a
// directory: then nothing was swapped out. 0 or the host error code.
int ExchangeNames(int dir, const std::string& from, const std::string& to, bool toIsDirectory, bool& swapped) {
  swapped = true;
  if (Retry([&] { return renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_EXCHANGE); }) == 0) return 0;
  int error = errno;
  if ((error != EINVAL && error != ENOSYS) || toIsDirectory) return error;
  swapped = false;
  if (Retry([&] { return renameat(dir, from.c_str(), dir, to.c_str()); }) != 0) return errno;
  return 0;
}

// What an exchange put under the hidden name goes: a directory only when it is
// empty, since emptying it would mean reading it. A full one stays, out of the way.
void RemoveSwappedOut(int dir, const std::string& hidden) {
  struct stat info;
  if (Retry([&] { return fstatat(dir, hidden.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0) return;
  (void)RemoveEntryAt(dir, hidden, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
}

}  // namespace

int RemoveEntryAt(int dir, const std::string& name, int flags) {
  return Retry([&] { return unlinkat(dir, name.c_str(), flags); });
}

Error RefusalIn(FailureRecord& failures, const Directory& dir, int hostError) {
  struct stat info;
  if (hostError == EPERM && fstat(dir.handle, &info) == 0 && (info.st_mode & S_ISVTX) != 0)
    return Error::kAnotherUsersEntry;
  return failures.FromHost(hostError);
}

int CreateHiddenBeside(int dir, const std::string& name, int access, std::string& hidden) {
  for (int attempt = 0; attempt < kMaxHiddenNameTries; ++attempt) {
    hidden = attempt == 0 ? FirstHiddenNameBeside(name) : RandomHiddenNameBeside(name);
    int fd = Retry([&] {
      return openat(dir, hidden.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool MayRemoveEntry(const Directory& dir, const struct stat& info) {
  struct stat dirInfo;
  if (fstat(dir.handle, &dirInfo) != 0 || (dirInfo.st_mode & S_ISVTX) == 0) return true;
  uid_t self = geteuid();
  return self == 0 || info.st_uid == self || dirInfo.st_uid == self;
}

// The name is never free on the way: what stands there is swapped out in one step.
// A round starts again only when something was planted or removed between two steps.
Error PutInPlace(FailureRecord& failures, const Directory& dir, const std::string& hidden, const std::string& name,
                 MustStay mustStay, bool& stays) {
  stays = false;
  int handle = dir.handle;
  for (;;) {
    int error = RenameNoReplace(handle, hidden, handle, name);
    if (error == 0) return Error::kNone;
    if (error != EEXIST) return RefusalIn(failures, dir, error);
    struct stat standing;
    if (Retry([&] { return fstatat(handle, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW); }) != 0) {
      if (errno == ENOENT) continue;
      return failures.FromHost(errno);
    }
    if (mustStay != nullptr && mustStay(handle, name)) {
      stays = true;
      return Error::kNone;
    }
    if (!MayRemoveEntry(dir, standing)) return Error::kAnotherUsersEntry;
    bool swapped = false;
    error = ExchangeNames(handle, hidden, name, S_ISDIR(standing.st_mode), swapped);
    if (error == ENOENT) continue;
    if (error != 0) return RefusalIn(failures, dir, error);
    if (!swapped) return Error::kNone;
    // What must stay may have come under the name between the look and the exchange
    // (another run's lock): it takes its name back.
    if (mustStay != nullptr && mustStay(handle, hidden)) {
      if (int back = ExchangeNames(handle, hidden, name, false, swapped); back != 0) return failures.FromHost(back);
      stays = true;
      return Error::kNone;
    }
    RemoveSwappedOut(handle, hidden);
    return Error::kNone;
  }
}

Error PosixFileServices::RenameHostFile(const Resolved& from, const Resolved& to) {
  failures_.NoteSubject(from.HostPath());
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!from.directory || !to.directory || from.name.empty() || to.name.empty()) return Error::kNameExists;
  int error = RenameNoReplace(from.directory->handle, from.name, to.directory->handle, to.name);
  if (error == EXDEV) return MoveByCopy(failures_, from, to, *hook_);
  // Every refusal of a rename counts as a name that is taken.
  if (error == EEXIST || error == ENOTEMPTY || error == EACCES || error == EPERM) return Error::kNameExists;
  return failures_.FromHost(error);
}

Error PosixFileServices::CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle) {
  failures_.NoteSubject(entry.HostPath());
  handle = -1;
  if (!entry.directory || entry.name.empty()) return kRefused;
  const Directory& dir = *entry.directory;
  struct stat info;
  if (Retry([&] { return fstatat(dir.handle, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0) {
    if (S_ISREG(info.st_mode) && !HasWriteBit(info)) return kRefused;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return kRefused;
  } else if (errno != ENOENT) {
    return failures_.FromHost(errno);
  }
  // Readable by the run's user alone until it is whole and takes the name.
  int fd = CreateHiddenBeside(dir.handle, entry.name, O_WRONLY, hiddenName);
  if (fd < 0) return errno == EEXIST ? Error::kNameExists : failures_.FromHost(errno);
  failures_.NoteOpened(fd, entry.HostPath());
  handle = fd;
  return Error::kNone;
}

Error PosixFileServices::ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName) {
  failures_.NoteSubject(entry.HostPath());
  if (!entry.directory) return kRefused;
  const Directory& dir = *entry.directory;
  // The rights any new file of the run's user gets.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(handle, 0666 & ~mask) != 0) return failures_.FromHost(errno);
  if (!NameDenotes(dir, hiddenName, handle)) return kRefused;
  if (Retry([&] { return renameat(dir.handle, hiddenName.c_str(), dir.handle, entry.name.c_str()); }) != 0)
    return failures_.FromHost(errno);
  return NameDenotes(dir, entry.name, handle) ? Error::kNone : kRefused;
}

Error PosixFileServices::DeleteReplacementFile(int handle, const Resolved& entry, const std::string& hiddenName) {
  failures_.NoteSubject(entry.HostPath());
  if (!entry.directory || !NameDenotes(*entry.directory, hiddenName, handle)) return Error::kNone;
  if (RemoveEntryAt(entry.directory->handle, hiddenName, 0) != 0) return failures_.FromHost(errno);
  return Error::kNone;
}

Error PosixFileServices::FlushHostDirectory(const Resolved& where) {
  failures_.NoteSubject(where.hostDir);
  if (!where.directory) return Error::kPathNotFound;
  Descriptor dir(Retry([&] { return openat(where.directory->handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (dir.fd < 0) return failures_.FromHost(errno);
  if (Retry([&] { return fsync(dir.fd); }) != 0 && errno != EINVAL && errno != EROFS) return failures_.FromHost(errno);
  return Error::kNone;
}

}  // namespace rost::host
