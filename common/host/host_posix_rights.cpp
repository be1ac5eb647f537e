// The POSIX host's judgement of rights on an entry: whether another user could
// change it with the rights the host gives that user, not the process's, and
// whether the process itself may replace it.
#include "host/host_posix.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>

namespace rost::host {

namespace {

// The permission bits of one class (owner, group or others), as 07 holds them.
constexpr mode_t kMaySearch = 01;
constexpr mode_t kMayWrite = 02;
// getgrouplist is asked again with more room up to this many groups.
constexpr int kMaxGroups = 65536;

// The user's primary and supplementary groups. A user without an entry in the user
// database is in no group: the rights judged are then at most their own.
UserRights RightsOf(uid_t uid) {
  UserRights rights{true, uid, {}};
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return rights;
  for (int room = 64; room <= kMaxGroups; room *= 2) {
    rights.groups.resize(static_cast<size_t>(room));
    int count = room;
    if (getgrouplist(found->pw_name, found->pw_gid, rights.groups.data(), &count) >= 0) {
      rights.groups.resize(static_cast<size_t>(count));
      return rights;
    }
  }
  rights.groups.assign(1, found->pw_gid);
  return rights;
}

// The bits of the one class that the host applies to the user: the owner's when
// the user owns the entry (even when another class would grant more), the group's
// when the user is in its group, the others' otherwise.
mode_t Granted(const struct stat& info, const UserRights& user) {
  if (info.st_uid == user.uid) return (info.st_mode >> 6) & 07;
  if (std::ranges::find(user.groups, info.st_gid) != user.groups.end()) return (info.st_mode >> 3) & 07;
  return info.st_mode & 07;
}

}  // namespace

bool PosixFileServices::TrustsOwner(uint32_t owner) { return owner == 0 || owner == geteuid(); }

Error PosixFileServices::JudgeUserRights(const Resolved& entry, uint32_t user, bool& mayChange) {
  failures_.NoteSubject(entry.HostPath());
  mayChange = false;
  if (TrustsOwner(user)) {
    mayChange = true;
    return Error::kNone;
  }
  if (!entry.directory || entry.name.empty()) return Error::kNone;
  if (!lastUser_.known || lastUser_.uid != user) lastUser_ = RightsOf(user);
  const UserRights& rights = lastUser_;
  // Every directory held from the drive's root down to the entry's, which the walk
  // reached through links of trusted owners only: the directories the file lies in.
  struct stat home{};
  for (const Directory* dir = entry.directory.get(); dir != nullptr; dir = dir->parent.get()) {
    struct stat info;
    if (fstat(dir->handle, &info) != 0) return failures_.FromHost(errno);
    if ((Granted(info, rights) & kMaySearch) == 0) return Error::kNone;
    if (dir == entry.directory.get()) home = info;
  }
  bool mayWriteHome = (Granted(home, rights) & kMayWrite) != 0;
  struct stat info;
  if (Retry([&] { return fstatat(entry.directory->handle, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0) {
    if (errno != ENOENT) return failures_.FromHost(errno);
    mayChange = mayWriteHome;
    return Error::kNone;
  }
  bool writes = S_ISREG(info.st_mode) && (Granted(info, rights) & kMayWrite) != 0;
  bool sticky = (home.st_mode & S_ISVTX) != 0;
  bool replaces = mayWriteHome && (!sticky || info.st_uid == user || home.st_uid == user);
  mayChange = writes || replaces;
  return Error::kNone;
}

Error PosixFileServices::MayReplaceEntry(const Resolved& entry) {
  failures_.NoteSubject(entry.hostDir);
  if (!entry.directory || entry.name.empty()) return Error::kAccessRefused;
  const Directory& dir = *entry.directory;
  if (Retry([&] { return faccessat(dir.handle, ".", W_OK | X_OK, AT_EACCESS); }) != 0) return failures_.FromHost(errno);
  struct stat info;
  if (Retry([&] { return fstatat(dir.handle, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0 &&
      !MayRemoveEntry(dir, info)) {
    failures_.NoteSubject(entry.HostPath());
    return failures_.FromHost(EPERM);
  }
  return Error::kNone;
}

}  // namespace rost::host
