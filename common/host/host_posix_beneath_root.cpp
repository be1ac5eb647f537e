// The POSIX host's resolution beneath a drive's root: nothing of a drive leads out
// of it, and no link of another user is followed. Paths are walked one component
// at a time from a held directory: every directory is opened in the one before it
// without following a link, and a link is read through its own descriptor, so the
// link whose owner was checked is the link followed.
#include "host/host_posix.h"

#include <climits>

namespace rost::host {

namespace {

// Links followed in one resolution before it fails with ELOOP, as the host counts them.
constexpr int kMaxLinks = 40;

// The drive's root, at the top of a directory's chain.
std::shared_ptr<const Directory> TopOf(std::shared_ptr<const Directory> dir) {
  while (dir->parent) dir = dir->parent;
  return dir;
}

// The components of a path, the first one last, ready to be taken from the back.
void PushComponents(std::vector<std::string>& todo, const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t cut; (cut = path.find('/', start)) != std::string::npos; start = cut + 1)
    parts.push_back(path.substr(start, cut - start));
  parts.push_back(path.substr(start));
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// A symbolic link is followed only when its owner is the process's user or the
// superuser: anyone else who may write a directory of the path could point it at
// any file of the drive.
bool LinkOwnerTrusted(const struct stat& link) { return link.st_uid == geteuid() || link.st_uid == 0; }

// Reads the target of the link held open as `link`, when its owner may have it
// followed. EACCES (and `foreign`) for a link of another user.
int ReadTrustedLink(int link, const struct stat& info, std::string& target, bool& foreign) {
  if (!LinkOwnerTrusted(info)) {
    foreign = true;
    return EACCES;
  }
  char text[PATH_MAX];
  ssize_t length = readlinkat(link, "", text, sizeof text);
  if (length < 0) return errno;
  if (length == 0 || static_cast<size_t>(length) == sizeof text) return ENOENT;
  target.assign(text, static_cast<size_t>(length));
  return 0;
}

// Where a walk ends: a held directory and a name in it, empty for the directory itself.
struct WalkEnd {
  std::shared_ptr<const Directory> dir;
  std::string name;
  // What the host is given in `dir`: "." for the directory itself.
  const char* NameInDir() const { return name.empty() ? "." : name.c_str(); }
};

// Walks a host path ("/" separators) from a held directory, one component at a
// time: links followed beneath the drive's root (an absolute target counts from the
// root, ".." never climbs above it), the last component's too, and only those of a
// trusted owner (`foreign` is set and EACCES given for another's). 0 or the host
// error code; a missing last component is no error.
int WalkBeneathRoot(const std::shared_ptr<const Directory>& start, const std::string& path, WalkEnd& end,
                    bool& foreign) {
  // An absolute path, such as a link's target read by a caller, counts from the drive's root too.
  std::shared_ptr<const Directory> dir = path.starts_with('/') ? TopOf(start) : start;
  std::vector<std::string> todo;
  PushComponents(todo, path);
  int links = 0;
  while (!todo.empty()) {
    std::string part = todo.back();
    todo.pop_back();
    bool last = todo.empty();
    if (part == "..") {
      if (dir->parent) dir = dir->parent;
      continue;
    }
    if (part.empty() || part == ".") continue;
    Descriptor entry(Retry([&] { return openat(dir->handle, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (entry.fd < 0) {
      if (last && errno == ENOENT) {
        end = {dir, part};
        return 0;
      }
      return errno;
    }
    struct stat info;
    if (fstat(entry.fd, &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) {
      std::string target;
      int error = ++links > kMaxLinks ? ELOOP : ReadTrustedLink(entry.fd, info, target, foreign);
      if (error != 0) return error;
      if (target[0] == '/') dir = TopOf(dir);
      PushComponents(todo, target);
      continue;
    }
    if (last) {
      end = {dir, part};
      return 0;
    }
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    dir = std::make_shared<const Directory>(entry.Release(), dir);
  }
  end = {dir, ""};
  return 0;
}

}  // namespace

int OpenEntry(const std::shared_ptr<const Directory>& dir, const std::string& name, int flags, mode_t mode,
              std::shared_ptr<const Directory>& holder) {
  bool foreign = false;
  WalkEnd end;
  if (int error = WalkBeneathRoot(dir, name, end, foreign); error != 0) {
    errno = error;
    return -1;
  }
  holder = end.dir;
  // O_NOFOLLOW: a link put in the place of the last entry since the walk is refused, never followed.
  return Retry([&] { return openat(end.dir->handle, end.NameInDir(), flags | O_NOFOLLOW, mode); });
}

int StatEntry(const std::shared_ptr<const Directory>& dir, const std::string& name, Links links, struct stat& info) {
  if (name.empty()) return fstat(dir->handle, &info) == 0 ? 0 : errno;
  if (Retry([&] { return fstatat(dir->handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  if (links == Links::AsThemselves || !S_ISLNK(info.st_mode)) return 0;
  WalkEnd end;
  bool foreign = false;
  if (int error = WalkBeneathRoot(dir, name, end, foreign); error != 0) return error;
  // A link put in the place of the last entry since the walk is not followed: it is that link.
  if (Retry([&] { return fstatat(end.dir->handle, end.NameInDir(), &info, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  return S_ISLNK(info.st_mode) ? ELOOP : 0;
}

std::shared_ptr<const Directory> OpenChildDirectory(const std::shared_ptr<const Directory>& dir,
                                                    const std::string& name, bool& foreign) {
  WalkEnd end;
  if (int error = WalkBeneathRoot(dir, name + "/", end, foreign); error != 0) {
    errno = error;
    return nullptr;
  }
  return end.dir;
}

bool LeadsThroughForeignLink(const std::shared_ptr<const Directory>& dir, const std::string& name) {
  bool foreign = false;
  WalkEnd end;
  (void)WalkBeneathRoot(dir, name, end, foreign);
  return foreign;
}

}  // namespace rost::host
