// The POSIX host's drives and names: the drive table, the current drive and
// directory, the resolution of a DOS path one held directory at a time with
// case-blind names, and what stands under a name.
#include "host/host_posix.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "dospath.h"

namespace rost::host {

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

namespace {

// The root that DOS_DRIVE_<L> gives drive `k` (0 for A:); empty when it is unset or empty.
std::string EnvironmentRoot(int k) {
  std::string name = std::string("DOS_DRIVE_") + static_cast<char>('A' + k);
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

// The drives of DOS_DRIVE_<L>: C: is the host's root when DOS_DRIVE_C is unset or empty.
DriveRoots RootsFromEnvironment() {
  DriveRoots roots;
  for (int k = 0; k < 26; ++k) roots[k] = EnvironmentRoot(k);
  // Not = "/": GCC 12 warns falsely of overlapping copies there in Release builds.
  if (roots['C' - 'A'].empty()) roots['C' - 'A'].assign(1, '/');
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

namespace {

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
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") take(name);
  }
  int error = errno;
  closedir(stream);
  errno = error;
  return error == 0;
}

}  // namespace

// The entry of a directory that `name` denotes: the exact spelling when it exists,
// otherwise the first case-blind match in byte order; empty when none. The error of
// a directory that could not be read: a name that cannot be looked for is no
// absent name. The reading is a step that `steps` is asked about first.
// A name that is not spelled as stored costs one pass over the directory, with
// nothing kept but the best match: the directory of a server's lists may hold
// thousands of names, and a run looks up several names that are not there.
Error MatchEntry(int dirHandle, const std::string& name, std::string& entry, StepHook& steps) {
  entry.clear();
  struct stat info;
  if (Retry([&] { return fstatat(dirHandle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0) {
    entry = name;
    return Error::kNone;
  }
  // Names longer than the host takes are in no directory, whatever their letter case.
  if (errno == ENAMETOOLONG) return Error::kNone;
  if (errno != ENOENT) return ErrorFromHost(errno);
  if (Error fault = steps.Check(Step::List); Failed(fault)) return fault;
  bool read = ReadNames(dirHandle, [&](std::string_view candidate) {
    if (SameIgnoringAsciiCase(candidate, name) && (entry.empty() || candidate < entry)) entry.assign(candidate);
  });
  if (read) return Error::kNone;
  entry.clear();
  return ErrorFromHost(errno);
}

std::string Resolved::HostPath() const { return JoinHost(hostDir, name); }

bool PosixHost::DriveCChosen() { return givenRoots_ || !EnvironmentRoot('C' - 'A').empty(); }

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

namespace {

// The last component of a path in a held directory: the entry as stored, or the
// name as spelled when it is new, and whether a link of another user stands in its way.
Error ResolveLast(const std::shared_ptr<const Directory>& dir, const std::string& last, Resolved& out,
                  StepHook& steps) {
  out.directory = dir;
  if (last.empty()) {
    out.exists = true;
    return Error::kNone;
  }
  std::string entry;
  if (Error error = MatchEntry(dir->handle, last, entry, steps); Failed(error)) {
    out.unreadDirectory = true;
    return error;
  }
  out.exists = !entry.empty();
  out.name = out.exists ? entry : last;
  struct stat info;
  if (out.exists && fstatat(dir->handle, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    out.foreignLink = LeadsThroughForeignLink(dir, entry);
  return Error::kNone;
}

}  // namespace

Error PosixHost::ResolvePath(const std::string& dosPath, Resolved& out) {
  ForgetFailure();
  out = Resolved();
  DosPath split = SplitDosPath(dosPath);
  char drive = split.namesDrive ? split.drive : CurrentDrive();
  if (!DriveExists(drive)) return Error::kNoDrive;
  out.drive = drive;
  // Each directory is looked up and opened in the one before it as it is met, so a
  // ".." leaves only a directory that exists, goes back to the directory held
  // before it, and never climbs above the root of the drive.
  std::vector<std::shared_ptr<const Directory>> held;
  std::vector<std::string> stored;
  std::shared_ptr<const Directory> root = OpenRootDirectory(Drives().rootHandle[drive - 'A']);
  if (!root) return Error::kPathNotFound;
  auto top = [&] { return held.empty() ? root : held.back(); };
  Error failure = Error::kNone;
  auto descend = [&](const std::string& part) {
    std::string entry;
    if (Error error = MatchEntry(top()->handle, part, entry, *hook_); Failed(error)) {
      out.unreadDirectory = true;
      failure = error;
      return false;
    }
    if (entry.empty()) {
      failure = Error::kPathNotFound;
      return false;
    }
    bool foreign = false;
    std::shared_ptr<const Directory> dir = OpenChildDirectory(top(), entry, foreign);
    if (!dir) {
      out.foreignLink = foreign;
      failure = foreign ? Error::kAccessRefused : Error::kPathNotFound;
      return false;
    }
    held.push_back(dir);
    stored.push_back(entry);
    return true;
  };
  if (!split.fromRoot)
    for (const std::string& part : SplitComponents(CurrentDirectoryOf(drive)))
      if (!descend(part)) return failure;
  for (const std::string& part : split.directories) {
    switch (StepOf(part)) {
      case PathStep::Stay:
        break;
      case PathStep::Up:
        if (held.empty()) break;
        held.pop_back();
        stored.pop_back();
        break;
      case PathStep::Down:
        if (!descend(part)) return failure;
        break;
    }
  }
  std::string below;
  for (const std::string& name : stored) below = below.empty() ? name : below + "/" + name;
  out.hostDir = JoinHost(Drives().root[drive - 'A'], below);
  return ResolveLast(top(), split.last, out, *hook_);
}

Error PosixHost::ResolveEntry(const Resolved& where, const std::string& name, Resolved& out) {
  ForgetFailure();
  out = Resolved();
  if (!where.directory || name.empty() || name.find('/') != std::string::npos) return Error::kPathNotFound;
  out.drive = where.drive;
  out.hostDir = where.hostDir;
  return ResolveLast(where.directory, name, out, *hook_);
}

Resolved Resolved::Sibling(const std::string& entryName) const {
  Resolved sibling = *this;
  sibling.name = entryName;
  return sibling;
}

Error PosixHost::Inspect(const Resolved& entry, EntryInfo& info) {
  NoteSubject(entry.HostPath());
  info = EntryInfo();
  if (!entry.directory) return Error::kPathNotFound;
  struct stat st;
  if (int error = StatEntry(entry.directory, entry.name, st)) {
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
  NoteSubject(where.hostDir);
  names.clear();
  if (!where.directory) return Error::kPathNotFound;
  if (!ReadNames(where.directory->handle, [&](std::string_view name) { names.emplace_back(name); }))
    return ErrorFromHost(errno);
  std::sort(names.begin(), names.end());
  return Error::kNone;
}

}  // namespace rost::host
