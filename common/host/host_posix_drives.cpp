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
  for (int k = 0; k < kDriveCount; ++k) roots[k] = EnvironmentRoot(k);
  // Not = "/": GCC 12 warns falsely of overlapping copies there in Release builds.
  if (roots['C' - 'A'].empty()) roots['C' - 'A'].assign(1, '/');
  return roots;
}

void LoadDrives(const DriveRoots& roots, DriveTable& drives) {
  drives.loaded = true;
  for (int k = 0; k < kDriveCount; ++k) {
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

namespace {

// What one read of a directory showed: its names, each followed by a NUL byte,
// and the directory as it was just before the read. A directory that no entry has
// come into or left since then (its modification and change times are those of
// before the read) still holds exactly these names; the first change to it, this
// process's own ones too, makes the listing old, and the next lookup reads it
// again. A name found in a listing is still looked at by fstatat before it is
// used, as every name is.
struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{}, changed{};
  std::string names;
};

// A run works in a few directories; the one used longest ago goes first.
constexpr size_t kMaxListings = 4;
std::vector<Listing> gListings;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool ShowsDirectory(const Listing& listing, const struct stat& dir) {
  return listing.device == dir.st_dev && listing.inode == dir.st_ino && SameTime(listing.modified, dir.st_mtim) &&
         SameTime(listing.changed, dir.st_ctim);
}

// The first case-blind match of `name` in byte order among the listing's names.
std::string BestMatch(const Listing& listing, const std::string& name) {
  std::string best;
  for (size_t at = 0; at < listing.names.size();) {
    size_t end = listing.names.find('\0', at);
    std::string_view candidate(listing.names.data() + at, end - at);
    if (candidate.size() == name.size() && SameIgnoringAsciiCase(candidate, name) &&
        (best.empty() || candidate < best))
      best.assign(candidate);
    at = end + 1;
  }
  return best;
}

// The listing of the directory as it stands, from the kept ones or read now; null
// with errno set when it cannot be read.
const Listing* CurrentListing(int dirHandle) {
  struct stat dir;
  if (fstat(dirHandle, &dir) != 0) return nullptr;
  for (size_t k = 0; k < gListings.size(); ++k) {
    if (!ShowsDirectory(gListings[k], dir)) continue;
    std::rotate(gListings.begin() + static_cast<std::ptrdiff_t>(k), gListings.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                gListings.end());
    return &gListings.back();
  }
  Listing listing{dir.st_dev, dir.st_ino, dir.st_mtim, dir.st_ctim, {}};
  bool read = ReadNames(dirHandle, [&](std::string_view candidate) {
    listing.names += candidate;
    listing.names += '\0';
  });
  if (!read) return nullptr;
  // An older listing of the same directory shows it no more.
  std::erase_if(gListings, [&](const Listing& old) { return old.device == dir.st_dev && old.inode == dir.st_ino; });
  if (gListings.size() >= kMaxListings) gListings.erase(gListings.begin());
  gListings.push_back(std::move(listing));
  return &gListings.back();
}

}  // namespace

// The entry of a directory that `name` denotes: the exact spelling when it exists,
// otherwise the first case-blind match in byte order; empty when none. The error of
// a directory that could not be read: a name that cannot be looked for is no
// absent name.
// A name that is not spelled as stored is looked for in a listing of the
// directory, which is read again only when the directory has changed since: the
// directory of a server's lists may hold thousands of names, and a run looks up
// several names that are not there. Each such lookup is a step that `steps` is
// asked about first, whether the listing is read anew or not, so that the fault
// build counts the same steps in every run.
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
  const Listing* listing = CurrentListing(dirHandle);
  if (listing == nullptr) return ErrorFromHost(errno);
  entry = BestMatch(*listing, name);
  return Error::kNone;
}

std::string Resolved::HostPath() const { return JoinHost(hostDir, name); }

bool PosixDisk::DriveCChosen() { return givenRoots_ || !EnvironmentRoot('C' - 'A').empty(); }

bool PosixDisk::DriveExists(char letter) {
  if (letter < 'A' || letter > 'Z') return false;
  return !Drives().root[letter - 'A'].empty();
}

char PosixDisk::CurrentDrive() {
  const DriveTable& drives = Drives();
  std::string cwd = WorkingDirectory();
  int best = -1;
  size_t bestLength = 0;
  for (int k = 0; k < kDriveCount; ++k) {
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

std::string PosixDisk::CurrentDirectoryOf(char letter) {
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

Error PosixDisk::ResolvePath(const std::string& dosPath, Resolved& out) {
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

Error PosixDisk::ResolveEntry(const Resolved& where, const std::string& name, Resolved& out) {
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

Error PosixDisk::ListDirectory(const Resolved& where, std::vector<std::string>& names) {
  NoteSubject(where.hostDir);
  names.clear();
  if (!where.directory) return Error::kPathNotFound;
  if (!ReadNames(where.directory->handle, [&](std::string_view name) { names.emplace_back(name); }))
    return ErrorFromHost(errno);
  std::sort(names.begin(), names.end());
  return Error::kNone;
}

}  // namespace rost::host
