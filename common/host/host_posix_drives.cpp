// The POSIX host's drives and names: the drive table, the current drive and
// directory, the resolution of a DOS path one held directory at a time with
// case-blind names, and what stands under a name.
#include "host/host_posix.h"

#include <algorithm>
#include <climits>
#include <cstdint>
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
    drives.rootDirectory[k] = std::make_shared<const Directory>(handle, nullptr);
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

// True, and the failure at hand noted, when no drive's root holds the working
// directory: the current drive is then C: at its root.
bool OutsideEveryDrive(const DriveTable& drives) {
  std::string cwd = WorkingDirectory();
  for (const std::string& root : drives.root)
    if (!root.empty() && RootHolds(root, cwd)) return false;
  NoteOutsideDrives(cwd);
  return true;
}

// The names in a directory given by a descriptor (an O_PATH one will do), without
// "." and "..", handed one at a time to `take`, taken in large blocks straight
// from the host. False when it cannot be read.
template <typename Take>
bool ReadNames(int dirHandle, Take take) {
  int fd = Retry([&] { return openat(dirHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  constexpr size_t kBlock = 64 * 1024;
  std::unique_ptr<char[]> block(new char[kBlock]);
  int error = 0;
  for (;;) {
    ssize_t got = Retry([&] { return getdents64(fd, block.get(), kBlock); });
    if (got < 0) error = errno;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block.get() + at);
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") take(name);
      at += entry->d_reclen;
    }
  }
  close(fd);
  errno = error;
  return error == 0;
}

// The names of one directory, found by their spelling in any ASCII letter case:
// the names follow each other in one block, each ended by a NUL byte, and an open
// hash table over their folded spelling holds where each starts, so that a run
// that looks up a dozen names in a directory of thousands looks at only a few.
class NameTable {
 public:
  // A name read from the directory: no other of the same spelling is in the table.
  void Load(std::string_view name) {
    if ((count_ + removed_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(64, count_ * 4));
    uint32_t at = static_cast<uint32_t>(names_.size());
    names_.append(name);
    names_ += '\0';
    Place(at + 1);
    ++count_;
  }
  void Add(std::string_view name) {
    if (SlotOf(name) == slots_.size()) Load(name);
  }
  void Remove(std::string_view name) {
    size_t k = SlotOf(name);
    if (k == slots_.size()) return;
    slots_[k] = kRemoved;
    --count_;
    ++removed_;
  }
  // The first case-blind match of `name` in byte order; empty when none.
  std::string BestMatch(std::string_view name) const {
    std::string_view best;
    if (slots_.empty()) return {};
    for (size_t k = FoldedHash(name) & Mask(); slots_[k] != kFree; k = (k + 1) & Mask()) {
      if (slots_[k] == kRemoved) continue;
      std::string_view candidate = NameAt(slots_[k]);
      if (candidate.size() == name.size() && SameIgnoringAsciiCase(candidate, name) &&
          (best.empty() || candidate < best))
        best = candidate;
    }
    return std::string(best);
  }

 private:
  static constexpr uint32_t kFree = 0;  // a slot holds where a name starts, plus one
  static constexpr uint32_t kRemoved = UINT32_MAX;

  // Alike for every letter case: each byte counts without its 0x20 bit, which is
  // all that tells an ASCII letter's cases apart (other bytes that meet this way
  // are told apart by the comparison).
  static uint64_t FoldedHash(std::string_view name) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ (static_cast<unsigned char>(c) & ~0x20u)) * 1099511628211ull;
    return hash ^ (hash >> 29);
  }
  size_t Mask() const { return slots_.size() - 1; }
  std::string_view NameAt(uint32_t slot) const { return std::string_view(names_.data() + slot - 1); }
  // The slot that holds `name` spelled exactly so; slots_.size() when none does.
  size_t SlotOf(std::string_view name) const {
    if (slots_.empty()) return 0;
    for (size_t k = FoldedHash(name) & Mask(); slots_[k] != kFree; k = (k + 1) & Mask())
      if (slots_[k] != kRemoved && NameAt(slots_[k]) == name) return k;
    return slots_.size();
  }
  void Place(uint32_t slot) {
    size_t k = FoldedHash(NameAt(slot)) & Mask();
    while (slots_[k] != kFree) k = (k + 1) & Mask();
    slots_[k] = slot;
  }
  void Rehash(size_t atLeast) {
    size_t size = 64;
    while (size < atLeast) size *= 2;
    std::vector<uint32_t> old(size, kFree);
    old.swap(slots_);
    removed_ = 0;
    for (uint32_t slot : old)
      if (slot != kFree && slot != kRemoved) Place(slot);
  }

  std::string names_;
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
  size_t removed_ = 0;
};

}  // namespace

// What one read of a directory showed, and the directory's times when it was
// known to hold exactly these names: taken just before the read, and again after
// each change of the host's own that the listing followed (ListedChange). A
// directory whose modification and change times are still those holds exactly
// these names; any other change to it makes the listing old, and the next lookup
// reads the directory again. A name found in a listing is still looked at before
// any operation uses it, as every name is.
struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{}, changed{};
  NameTable names;
};

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool ShowsDirectory(const Listing& listing, const struct stat& dir) {
  return listing.device == dir.st_dev && listing.inode == dir.st_ino && SameTime(listing.modified, dir.st_mtim) &&
         SameTime(listing.changed, dir.st_ctim);
}

// The listings a process keeps: a run works in a few directories; the one used
// longest ago goes first.
class Listings {
 public:
  // The listing of the directory as it stands, from the kept ones or read now; null
  // with errno set when it cannot be read.
  const Listing* Current(int dirHandle) {
    struct stat dir;
    if (fstat(dirHandle, &dir) != 0) return nullptr;
    // A kept listing that shows the directory as it stands is made the latest used.
    if (Listing* kept = Find(dir)) {
      auto at = kept_.begin() + (kept - kept_.data());
      std::rotate(at, at + 1, kept_.end());
      return &kept_.back();
    }
    Listing listing{dir.st_dev, dir.st_ino, dir.st_mtim, dir.st_ctim, {}};
    if (!ReadNames(dirHandle, [&](std::string_view name) { listing.names.Load(name); })) return nullptr;
    // An older listing of the same directory shows it no more.
    std::erase_if(kept_, [&](const Listing& old) { return old.device == dir.st_dev && old.inode == dir.st_ino; });
    if (kept_.size() >= kMaxListings) kept_.erase(kept_.begin());
    kept_.push_back(std::move(listing));
    return &kept_.back();
  }
  // The kept listing that shows the directory as it stands, null when none does;
  // left where it is: what a change of the host's own holds on to while it is made.
  Listing* Find(const struct stat& dir) {
    for (Listing& listing : kept_)
      if (ShowsDirectory(listing, dir)) return &listing;
    return nullptr;
  }

 private:
  static constexpr size_t kMaxListings = 4;
  std::vector<Listing> kept_;
};

Listings gListings;

}  // namespace

ListedChange::ListedChange(int dir, int otherDir) {
  from_ = Look(dir);
  to_ = otherDir < 0 ? from_ : Look(otherDir);
}

ListedChange::Side ListedChange::Look(int dir) {
  struct stat info;
  return {dir, fstat(dir, &info) == 0 ? gListings.Find(info) : nullptr};
}

void ListedChange::Removed(const std::string& name) {
  made_ = true;
  if (from_.listing != nullptr) from_.listing->names.Remove(name);
}

void ListedChange::Added(const std::string& name) {
  made_ = true;
  if (to_.listing != nullptr) to_.listing->names.Add(name);
}

// The listing takes the directory's times after the change; one that no longer
// shows that directory shows none.
void ListedChange::Follow(const Side& side) {
  Listing* listing = side.listing;
  if (listing == nullptr) return;
  struct stat info;
  if (fstat(side.handle, &info) != 0 || info.st_dev != listing->device || info.st_ino != listing->inode) {
    listing->device = 0;
    listing->inode = 0;
    return;
  }
  listing->modified = info.st_mtim;
  listing->changed = info.st_ctim;
}

// Nothing told: a change that failed may still have changed the directory, and its
// listing, old by its times then, is read again when it is next needed.
ListedChange::~ListedChange() {
  if (!made_) return;
  int error = errno;
  Follow(from_);
  if (to_.listing != from_.listing) Follow(to_);
  errno = error;
}

// The entry of a directory that `name` denotes: the exact spelling when it exists,
// otherwise the first case-blind match in byte order; empty when none. The error of
// a directory that could not be read: a name that cannot be looked for is no
// absent name.
// A name that is not spelled as stored is looked for in a listing of the
// directory, which is read again only when the directory has changed since in a
// way that the listing did not follow: the directory of a server's lists may hold
// thousands of names, and a run looks up several names that are not there. Each
// such lookup is a step that `steps` is asked about first, whether the listing is
// read anew or not, so that the fault build counts the same steps in every run.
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
  const Listing* listing = gListings.Current(dirHandle);
  if (listing == nullptr) return ErrorFromHost(errno);
  entry = listing->names.BestMatch(name);
  return Error::kNone;
}

std::string Resolved::HostPath() const { return JoinHost(hostDir, name); }

// Read at the first use, as the roots stay held open from then on.
const DriveTable& PosixDisk::Drives() {
  if (!drives_.loaded) LoadDrives(given_ ? *given_ : RootsFromEnvironment(), drives_);
  return drives_;
}

bool PosixDisk::DriveCChosen() { return given_.has_value() || !EnvironmentRoot('C' - 'A').empty(); }

bool PosixDisk::DriveExists(char letter) {
  if (letter < 'A' || letter > 'Z') return false;
  return !Drives().root[letter - 'A'].empty();
}

char PosixDisk::CurrentDrive() {
  const DriveTable& drives = Drives();
  std::string cwd = WorkingDirectory();
  // The longest root that holds it: the drive nearest to it.
  int best = -1;
  for (int k = 0; k < kDriveCount; ++k) {
    const std::string& root = drives.root[k];
    if (!root.empty() && RootHolds(root, cwd) && (best < 0 || root.size() > drives.root[best].size())) best = k;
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
  // A directory that cannot be read is what the host's view of the failure names.
  NoteSubject(out.hostDir);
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
  if (!DriveExists(drive)) {
    NoteMissingDrive(drive);
    return Error::kNoDrive;
  }
  out.drive = drive;
  if (!split.fromRoot && drive == CurrentDrive()) out.outsideDrives = OutsideEveryDrive(Drives());
  // Each directory is looked up and opened in the one before it as it is met, so a
  // ".." leaves only a directory that exists, goes back to the directory held
  // before it, and never climbs above the root of the drive.
  // Held from the drive's root, which a drive that exists has (LoadDrives), down to the
  // directory at hand; the names stored below the root lead there.
  std::vector<std::shared_ptr<const Directory>> held{Drives().rootDirectory[drive - 'A']};
  std::vector<std::string> stored;
  auto hostDir = [&] {
    std::string path = Drives().root[drive - 'A'];
    for (const std::string& name : stored) path = JoinHost(path, name);
    return path;
  };
  Error failure = Error::kNone;
  auto descend = [&](const std::string& part) {
    std::string entry;
    NoteSubject(hostDir());
    if (Error error = MatchEntry(held.back()->handle, part, entry, *hook_); Failed(error)) {
      out.unreadDirectory = true;
      failure = error;
      return false;
    }
    if (entry.empty()) {
      failure = Error::kPathNotFound;
      return false;
    }
    bool foreign = false;
    std::shared_ptr<const Directory> dir = OpenChildDirectory(held.back(), entry, foreign);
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
        if (held.size() == 1) break;
        held.pop_back();
        stored.pop_back();
        break;
      case PathStep::Down:
        if (!descend(part)) return failure;
        break;
    }
  }
  out.hostDir = hostDir();
  return ResolveLast(held.back(), split.last, out, *hook_);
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
