// The POSIX host's drives and names: the drive table, the current drive and
// directory, the resolution of a DOS path one held directory at a time with
// case-blind names, and what stands under a name.
#include "host/host_posix.h"

#include <algorithm>
#include <climits>
#include <cstddef>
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
bool OutsideEveryDrive(FailureRecord& failures, const DriveTable& drives) {
  std::string cwd = WorkingDirectory();
  for (const std::string& root : drives.root)
    if (!root.empty() && RootHolds(root, cwd)) return false;
  failures.NoteOutsideDrives(cwd);
  return true;
}

// A read of a directory's names, block by block, through a descriptor of its own
// (the directory's own may be an O_PATH one). "." and ".." are left out.
class NameReader {
 public:
  explicit NameReader(int dirHandle)
      : fd_(Retry([&] { return openat(dirHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); })),
        error_(fd_.fd < 0 ? errno : 0) {}
  // Hands each name of the next block of at most `size` bytes to `take`: the bytes
  // the block took, 0 at the directory's end and when it cannot be read (Error).
  template <typename Take>
  size_t Next(size_t size, Take take) {
    if (error_ != 0) return 0;
    if (block_.size() < size) block_.resize(size);
    ssize_t got = Retry([&] { return getdents64(fd_.fd, block_.data(), size); });
    if (got < 0) error_ = errno;
    if (got <= 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block_.data() + at);
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") take(name);
      at += entry->d_reclen;
    }
    return static_cast<size_t>(got);
  }
  // 0, or the host error code of the open or the read that failed.
  int Error() const { return error_; }

 private:
  Descriptor fd_;
  int error_;
  std::vector<char> block_;
};

// Blocks of this size read a whole directory: the host's cost is per name, not per block.
constexpr size_t kWholeReadBlock = 64 * 1024;

// The names in a directory given by a descriptor, handed one at a time to `take`.
// 0, or the host error code when it cannot be read.
template <typename Take>
int ReadNames(int dirHandle, Take take) {
  NameReader reader(dirHandle);
  while (reader.Next(kWholeReadBlock, take) > 0) {
  }
  return reader.Error();
}

// How a name that is not spelled as stored is looked for: each of its spellings in
// letter case looked up by its exact bytes (2 to the power of its letters), or the
// directory read. Looking up one spelling costs the host about as much as reading
// two or three names, a name with few letters no more than opening the directory.
// So a name of at most four letters is looked up spelling by spelling in any
// directory. For any other the directory is read for as long as its names cost
// less than its spellings would: up to about one name per spelling (at least a
// block of 4 KiB). A directory that ends there answers from the read; a bigger one
// is asked for each spelling, when there are at most kMaxSpellingsLookedUp, and
// read to its end otherwise: a lookup costs a few times what the cheaper way alone
// would at most, in a directory of any size. The directory's own size tells nothing
// sure of how many names it holds on every file system, so the read itself tells;
// only a directory whose size is well beyond what the read may take is not read at
// all (on the usual file systems it holds about that many bytes of names: one of
// thousands of lists), since such a read would only find that it goes on. Both ways
// give the same entry, so a size that misleads costs time, never a wrong answer.
constexpr size_t kFewSpellings = 16;             // a name of four letters
constexpr size_t kMaxSpellingsLookedUp = 4096;   // a name of twelve letters
constexpr size_t kFirstBlock = 4096;
constexpr size_t kBytesPerSpelling = 32;         // an entry of a name of the usual length
// A read with less room left than an entry of the longest name takes is full.
constexpr size_t kLongestEntry = offsetof(dirent64, d_name) + NAME_MAX + 1;

// The number of spellings of a name in letter case, or `atMost` + 1 when there are more.
size_t SpellingCount(std::string_view name, size_t atMost) {
  size_t count = 1;
  for (char c : name)
    if (OtherCase(c) != c && (count *= 2) > atMost) return atMost + 1;
  return count;
}

// The spelling of `name` in letter case that exists in the directory and comes
// first in byte order, found by looking up each spelling in byte order, and its
// facts (not followed); empty when none. The spelling `passedOver` is not looked
// up. 0 or the host error code.
int LookUpSpellings(int dirHandle, const std::string& name, std::string& entry, struct stat& info,
                    const std::string& passedOver) {
  std::vector<size_t> letters;
  std::string spelling = name;
  for (size_t at = 0; at < spelling.size(); ++at) {
    char other = OtherCase(spelling[at]);
    if (other == spelling[at]) continue;
    letters.push_back(at);
    // Each letter starts as its lower byte: the first spelling in byte order.
    if (static_cast<unsigned char>(other) < static_cast<unsigned char>(spelling[at])) spelling[at] = other;
  }
  for (;;) {
    if (spelling != passedOver) {
      if (Retry([&] { return fstatat(dirHandle, spelling.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0) {
        entry = spelling;
        return 0;
      }
      if (errno != ENOENT) return errno;
    }
    // The next spelling in byte order, as a count goes up: the last letter that is
    // still its lower byte takes its higher one, and the letters after it start over.
    size_t k = letters.size();
    for (; k > 0; --k) {
      char& c = spelling[letters[k - 1]];
      bool wasLower = static_cast<unsigned char>(c) < static_cast<unsigned char>(OtherCase(c));
      c = OtherCase(c);
      if (wasLower) break;
    }
    if (k == 0) return 0;
  }
}

// Of the names a directory read handed over, the first in byte order that spells
// `name` in another letter case, `passedOver` left out.
class FirstSpelling {
 public:
  FirstSpelling(const std::string& name, const std::string& passedOver) : name_(name), passedOver_(passedOver) {}
  void Take(std::string_view stored) {
    if (stored.size() == name_.size() && SameIgnoringCase(stored, name_) && stored != passedOver_ &&
        (best_.empty() || stored < best_))
      best_ = stored;
  }
  const std::string& Best() const { return best_; }

 private:
  const std::string& name_;
  const std::string& passedOver_;
  std::string best_;
};

// The entry that a name not spelled as stored denotes, the directory asked as it
// stands now, the cheaper way of two, and its facts (not followed; zero when it is
// gone since the read); `steps` is asked before each way.
Error FindOtherSpelling(FailureRecord& failures, int dirHandle, const std::string& name, std::string& entry,
                        struct stat& info, StepHook& steps, const std::string& passedOver = {}) {
  size_t spellings = SpellingCount(name, kMaxSpellingsLookedUp);
  auto lookUp = [&] {
    if (Error fault = steps.Check(Step::Probe); Failed(fault)) return fault;
    return failures.FromHost(LookUpSpellings(dirHandle, name, entry, info, passedOver));
  };
  if (spellings <= kFewSpellings) return lookUp();
  if (Error fault = steps.Check(Step::List); Failed(fault)) return fault;
  NameReader reader(dirHandle);
  FirstSpelling first(name, passedOver);
  auto take = [&](std::string_view stored) { first.Take(stored); };
  size_t budget = spellings > kMaxSpellingsLookedUp ? SIZE_MAX : std::max(kFirstBlock, spellings * kBytesPerSpelling);
  struct stat dir;
  if (budget != SIZE_MAX && fstat(dirHandle, &dir) == 0 && static_cast<uint64_t>(dir.st_size) / 2 > budget)
    return lookUp();
  bool more = true;
  for (size_t taken = 0; more && taken + kLongestEntry <= budget;) {
    size_t got = reader.Next(std::min(budget - taken, kWholeReadBlock), take);
    more = got > 0;
    taken += got;
  }
  if (more) return lookUp();
  if (reader.Error() != 0) return failures.FromHost(reader.Error());
  entry = first.Best();
  if (!entry.empty() && Retry([&] { return fstatat(dirHandle, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0)
    info = {};
  return Error::kNone;
}

}  // namespace

// The entry of a directory that `name` denotes: the exact spelling when it exists,
// otherwise the first case-blind match in byte order; empty when none. The error of
// a directory that could not be asked: a name that cannot be looked for is no
// absent name. Nothing of a directory is kept from one lookup to the next: each
// asks the directory as it stands, so a name made in another letter case a moment
// before is seen, on any file system.
Error MatchEntry(FailureRecord& failures, int dirHandle, const std::string& name, std::string& entry,
                 struct stat& info, StepHook& steps) {
  entry.clear();
  if (Retry([&] { return fstatat(dirHandle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) == 0) {
    entry = name;
    return Error::kNone;
  }
  // Names longer than the host takes are in no directory, whatever their letter case.
  if (errno == ENAMETOOLONG) return Error::kNone;
  if (errno != ENOENT) return failures.FromHost(errno);
  return FindOtherSpelling(failures, dirHandle, name, entry, info, steps);
}

Error MatchEntry(int dirHandle, const std::string& name, std::string& entry, struct stat& info, StepHook& steps) {
  FailureRecord unnamed;
  return MatchEntry(unnamed, dirHandle, name, entry, info, steps);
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
Error ResolveLast(FailureRecord& failures, const std::shared_ptr<const Directory>& dir, const std::string& last,
                  Resolved& out, StepHook& steps) {
  out.directory = dir;
  if (last.empty()) {
    out.exists = true;
    return Error::kNone;
  }
  std::string entry;
  // A directory that cannot be read is what the host's view of the failure names.
  failures.NoteSubject(out.hostDir);
  struct stat info;
  if (Error error = MatchEntry(failures, dir->handle, last, entry, info, steps); Failed(error)) {
    out.unreadDirectory = true;
    return error;
  }
  out.exists = !entry.empty();
  out.name = out.exists ? entry : last;
  if (out.exists && S_ISLNK(info.st_mode))
    out.foreignLink = LeadsThroughForeignLink(dir, entry);
  return Error::kNone;
}

}  // namespace

Error PosixDisk::ResolvePath(const std::string& dosPath, Resolved& out) {
  failures_.Forget();
  out = Resolved();
  DosPath split = SplitDosPath(dosPath);
  char drive = split.namesDrive ? split.drive : CurrentDrive();
  if (!DriveExists(drive)) {
    failures_.NoteMissingDrive(drive);
    return Error::kNoDrive;
  }
  out.drive = drive;
  if (!split.fromRoot && drive == CurrentDrive()) out.outsideDrives = OutsideEveryDrive(failures_, Drives());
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
    failures_.NoteSubject(hostDir());
    struct stat info;
    if (Error error = MatchEntry(failures_, held.back()->handle, part, entry, info, *hook_); Failed(error)) {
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
  return ResolveLast(failures_, held.back(), split.last, out, *hook_);
}

Error PosixDisk::ResolveEntry(const Resolved& where, const std::string& name, Resolved& out) {
  failures_.Forget();
  out = Resolved();
  if (!where.directory || name.empty() || name.find('/') != std::string::npos) return Error::kPathNotFound;
  out.drive = where.drive;
  out.hostDir = where.hostDir;
  return ResolveLast(failures_, where.directory, name, out, *hook_);
}

Error PosixDisk::FindOtherSpelling(const Resolved& entry, std::string& other) {
  failures_.Forget();
  other.clear();
  if (!entry.directory || entry.name.empty()) return Error::kPathNotFound;
  failures_.NoteSubject(entry.hostDir);
  struct stat info;
  return rost::host::FindOtherSpelling(failures_, entry.directory->handle, entry.name, other, info, *hook_,
                                       entry.name);
}

Resolved Resolved::Sibling(const std::string& entryName) const {
  Resolved sibling = *this;
  sibling.name = entryName;
  return sibling;
}

Error PosixDisk::ListDirectory(const Resolved& where, std::vector<std::string>& names) {
  failures_.NoteSubject(where.hostDir);
  names.clear();
  if (!where.directory) return Error::kPathNotFound;
  if (int error = ReadNames(where.directory->handle, [&](std::string_view name) { names.emplace_back(name); }))
    return failures_.FromHost(error);
  std::sort(names.begin(), names.end());
  return Error::kNone;
}

}  // namespace rost::host
