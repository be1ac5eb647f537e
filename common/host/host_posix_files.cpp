// The POSIX host's open files: opening through a held directory, reading and
// writing at a position, rights, identities, a command's redirected output.
#include "host/host_posix.h"

#include <climits>
#include <ctime>

namespace rost::host {

namespace {

// Hands out a file opened without waiting once it is found to be the regular file it
// must be (`fit`; refused otherwise): emptied only now, when `empty`, waiting again on
// later reads and writes, and known by the entry's host path to the failures met on
// it later. Closed when it is not handed out.
Error TakeCheckedFile(FailureRecord& failures, int fd, bool fit, bool empty, const Resolved& entry, int& handle) {
  Descriptor file(fd);
  if (!fit) return kRefused;
  if (empty && Retry([&] { return ftruncate(fd, 0); }) != 0) return failures.FromHost(errno);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  failures.NoteOpened(fd, entry.HostPath());
  handle = file.Release();
  return Error::kNone;
}

// Linux's protected-regular rule (fs.protected_regular), for root as for anyone: in
// a sticky directory that everyone may write, a regular file of neither the process's
// user nor the directory's owner was put there by someone else, who would read what
// the run writes into it. Asked of the open file and the directory `holder` that
// holds it; true also when the directory cannot be looked at.
bool IsOthersFileInSharedDirectory(int holder, const struct stat& file) {
  struct stat dirInfo;
  if (fstat(holder, &dirInfo) != 0) return true;
  bool shared = (dirInfo.st_mode & S_ISVTX) != 0 && (dirInfo.st_mode & S_IWOTH) != 0;
  return shared && S_ISREG(file.st_mode) && file.st_uid != geteuid() && file.st_uid != dirInfo.st_uid;
}

// Opens what a symbolic link, held open as `link` (O_PATH), points to, for writing
// output. Only a link that the process's user or the directory's owner made is
// followed: anyone else who may write the directory could point it at any file.
// The target text is read from the link held open, so the link checked is the
// link followed. The descriptor and the directory that holds the file (`holder`),
// or -1 when refused.
int OpenThroughLink(const std::shared_ptr<const Directory>& dir, int link, const struct stat& linkInfo, int flags,
                    std::shared_ptr<const Directory>& holder) {
  struct stat dirInfo;
  if (fstat(dir->handle, &dirInfo) != 0) return -1;
  if (linkInfo.st_uid != geteuid() && linkInfo.st_uid != dirInfo.st_uid) return -1;
  char target[PATH_MAX];
  ssize_t length = readlinkat(link, "", target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return -1;
  // Beneath the drive's root, as every link is followed.
  return OpenEntry(dir, std::string(target, static_cast<size_t>(length)), flags, 0, holder);
}

// A new private file put under the entry's name, whatever stands there (MustBeNew).
Error CreateInPlace(FailureRecord& failures, const Resolved& entry, int access, int& handle) {
  const Directory& dir = *entry.directory;
  const std::string& name = entry.name;
  std::string hidden;
  Descriptor file(CreateHiddenBeside(dir.handle, name, access, hidden));
  if (file.fd < 0) return errno == EEXIST ? Error::kNameExists : failures.FromHost(errno);
  bool stays = false;
  Error result = PutInPlace(failures, dir, hidden, name, nullptr, stays);
  if (!Failed(result) && !NameDenotes(dir, name, file.fd)) result = kRefused;
  if (Failed(result)) {
    if (NameDenotes(dir, hidden, file.fd)) RemoveEntryAt(dir.handle, hidden, 0);
    return result;
  }
  failures.NoteOpened(file.fd, entry.HostPath());
  handle = file.Release();
  return Error::kNone;
}

}  // namespace

Error PosixFileServices::OpenOutputFile(const Resolved& entry, bool append, std::unique_ptr<HostFile>& file) {
  failures_.NoteSubject(entry.HostPath());
  file.reset();
  const std::string& name = entry.name;
  if (!entry.directory || name.empty() || name.find('/') != std::string::npos) return kRefused;
  const Directory& dir = *entry.directory;
  // Opened without waiting and checked before anything is emptied: a pipe or a
  // device under the name must neither hang the run nor take the output.
  int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
  int fd = -1;
  std::shared_ptr<const Directory> holder = entry.directory;  // the directory that holds the file opened
  Descriptor link(Retry([&] { return openat(dir.handle, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  struct stat info;
  if (link.fd < 0) {
    // A new name; one that appears meanwhile is never opened through.
    if (errno == ENOENT)
      fd = Retry([&] { return openat(dir.handle, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666); });
  } else if (fstat(link.fd, &info) == 0 && S_ISLNK(info.st_mode)) {
    fd = OpenThroughLink(entry.directory, link.fd, info, flags, holder);
  } else {
    // O_NOFOLLOW: a link swapped in after the check is refused, never followed.
    fd = Retry([&] { return openat(dir.handle, name.c_str(), flags | O_NOFOLLOW); });
  }
  if (fd < 0) return kRefused;
  // Read-only means no write bit at all, also for root; decided before emptying.
  bool fit = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && HasWriteBit(info) &&
             !IsOthersFileInSharedDirectory(holder->handle, info);
  int handle = -1;
  Error error = TakeCheckedFile(failures_, fd, fit, !append, entry, handle);
  if (!Failed(error)) file = std::make_unique<HostFile>(*this, handle);
  return error;
}

Error PosixFileServices::OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate,
                                       int& handle) {
  failures_.NoteSubject(entry.HostPath());
  handle = -1;
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!entry.directory || entry.name.empty()) return Error::kAccessRefused;
  int accessFlags = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  if (creation == Creation::MustBeNew) return CreateInPlace(failures_, entry, accessFlags, handle);
  int flags = O_CLOEXEC | O_NONBLOCK | accessFlags;
  if (creation == Creation::OpenOrCreate) flags |= O_CREAT;
  std::shared_ptr<const Directory> holder = entry.directory;  // the directory that holds the file opened
  int fd = OpenEntry(entry.directory, entry.name, flags, 0666, holder);
  if (fd < 0) return failures_.FromHost(errno);
  // Emptying waits until the open file is known to be a regular file, and one that
  // may be written.
  struct stat info;
  bool fit = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
             (access == Access::Read || !IsOthersFileInSharedDirectory(holder->handle, info));
  return TakeCheckedFile(failures_, fd, fit, fit && truncate && info.st_size != 0, entry, handle);
}

Error PosixFileServices::ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) {
  failures_.NoteSubject(handle);
  got = 0;
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  while (got < count) {
    ssize_t n = Retry([&] { return pread(handle, bytes + got, count - got, offset + static_cast<int64_t>(got)); });
    if (n < 0) return failures_.FromHost(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return Error::kNone;
}

Error PosixFileServices::WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) {
  failures_.NoteSubject(handle);
  put = 0;
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  while (put < count) {
    ssize_t n = Retry([&] { return pwrite(handle, bytes + put, count - put, offset + static_cast<int64_t>(put)); });
    if (n < 0) {
      if (put > 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return Error::kNone;
      return failures_.FromHost(errno);
    }
    if (n == 0) break;
    put += static_cast<size_t>(n);
  }
  return Error::kNone;
}

Error PosixFileServices::FlushHostFile(int handle) {
  failures_.NoteSubject(handle);
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (Retry([&] { return fsync(handle); }) != 0 && errno != EINVAL && errno != EROFS) return failures_.FromHost(errno);
  return Error::kNone;
}

Error PosixFileServices::HostFileLength(int handle, int64_t& length) {
  failures_.NoteSubject(handle);
  struct stat info;
  if (fstat(handle, &info) != 0) return failures_.FromHost(errno);
  length = info.st_size;
  return Error::kNone;
}

Error GiveAccessTo(FailureRecord& failures, int handle, mode_t mode, uid_t owner, gid_t group) {
  struct stat own;
  if (fstat(handle, &own) != 0) return failures.FromHost(errno);
  if ((own.st_uid != owner || own.st_gid != group) && fchown(handle, owner, group) != 0 && errno != EPERM)
    return failures.FromHost(errno);
  if (fchmod(handle, mode & kPermissionBits) != 0) return failures.FromHost(errno);
  return Error::kNone;
}

namespace {

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void FillIdentity(const struct stat& st, Identity& identity) {
  identity.type = S_ISREG(st.st_mode)   ? EntryType::File
                  : S_ISDIR(st.st_mode) ? EntryType::Directory
                  : S_ISLNK(st.st_mode) ? EntryType::Link
                                        : EntryType::Other;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified = Nanoseconds(st.st_mtim);
  identity.changed = Nanoseconds(st.st_ctim);
  identity.mode = st.st_mode & kModeBits;
  identity.owner = st.st_uid;
  identity.group = st.st_gid;
}

}  // namespace

Error PosixFileServices::GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) {
  failures_.NoteSubject(handle);
  return GiveAccessTo(failures_, handle, mode, owner, group);
}

Error PosixFileServices::IdentifyHostFile(int handle, Identity& identity) {
  failures_.NoteSubject(handle);
  identity = Identity();
  struct stat st;
  if (fstat(handle, &st) != 0) return failures_.FromHost(errno);
  FillIdentity(st, identity);
  return Error::kNone;
}

Error PosixFileServices::IdentifyHostEntry(const Resolved& entry, Links links, Identity& identity) {
  failures_.NoteSubject(entry.HostPath());
  identity = Identity();
  if (!entry.directory) return links == Links::Follow ? Error::kPathNotFound : Error::kNone;
  struct stat st;
  int error = StatEntry(entry.directory, entry.name, links, st);
  if (error == ENOENT || error == ENOTDIR) return Error::kNone;
  if (error != 0) return failures_.FromHost(error);
  FillIdentity(st, identity);
  return Error::kNone;
}

void PosixFileServices::CloseHostFile(int handle) {
  failures_.NoteClosed(handle);
  if (handle >= 0) close(handle);
}

Error PosixFileServices::DeleteHostFile(const Resolved& entry) {
  failures_.NoteSubject(entry.HostPath());
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!entry.directory || entry.name.empty()) return Error::kAccessRefused;
  if (RemoveEntryAt(entry.directory->handle, entry.name, 0) != 0) return failures_.FromHost(errno);
  return Error::kNone;
}

Error PosixFileServices::DeleteWorkEntry(const Resolved& entry) {
  failures_.NoteSubject(entry.HostPath());
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  if (!entry.directory || entry.name.empty()) return Error::kAccessRefused;
  const Directory& dir = *entry.directory;
  const char* name = entry.name.c_str();
  struct stat info;
  if (Retry([&] { return fstatat(dir.handle, name, &info, AT_SYMLINK_NOFOLLOW); }) != 0)
    return errno == ENOENT ? Error::kNone : failures_.FromHost(errno);
  if (!MayRemoveEntry(dir, info)) return Error::kAnotherUsersEntry;
  bool directory = S_ISDIR(info.st_mode);
  if (RemoveEntryAt(dir.handle, entry.name, directory ? AT_REMOVEDIR : 0) == 0) return Error::kNone;
  int error = errno;
  if (error == ENOENT || (directory && (error == ENOTEMPTY || error == EEXIST))) return Error::kNone;
  return RefusalIn(failures_, dir, error);
}

}  // namespace rost::host
