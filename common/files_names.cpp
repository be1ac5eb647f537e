// Names: the current directory, search patterns, deletes and renames, which names
// denote one file, the stored spelling of a name, the directory's entries on
// stable storage, and the lock file of the work files.
#include "files_table.h"

#include <string>
#include <vector>

#include "dospath.h"

namespace rost {

using namespace file_table;

namespace {

// Ordinary files: regular files (or links to one inside the drive) whose name does
// not begin with ".".
bool IsOrdinaryFile(const host::Resolved& where, const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  host::EntryInfo info;
  return !Failed(host::Current().Inspect(where.Sibling(name), info)) && info.kind == host::EntryKind::Regular;
}

// The directory part and the last component of a pattern, resolved.
struct Search {
  Error error = Error::kNone;
  host::Resolved where;
  std::string pattern;  // the last component as given
};

Search ResolveSearch(std::string_view text) {
  Search search;
  Text pattern(text);
  if (EndsInDirectory(pattern)) pattern += "*.*";
  if (HasWildcard(pattern)) {
    PathParts parts = SplitLastComponent(pattern);
    Text dir = parts.directory.empty() ? Text(".") : parts.directory;
    search.pattern = parts.last;
    search.error = ResolveName(dir, search.where, "FindFile");
    search.where.name.clear();
  } else {
    search.error = ResolveName(pattern, search.where, "FindFile");
    search.pattern = search.where.name;
  }
  return search;
}

// Matching ordinary files of a search, in byte order of the host names.
std::vector<std::string> Matches(const Search& search) {
  std::vector<std::string> found;
  if (Failed(search.error) || search.pattern.empty()) return found;
  if (!HasWildcard(search.pattern)) {
    if (search.where.exists && IsOrdinaryFile(search.where, search.where.name))
      found.push_back(search.where.name);
    return found;
  }
  std::vector<std::string> names;
  if (Failed(host::Current().ListDirectory(search.where, names))) return found;
  for (const std::string& name : names)
    if (MatchesPattern(search.pattern, name) && IsOrdinaryFile(search.where, name)) found.push_back(name);
  return found;
}

// The directories held for the run, by the directory part of the names given.
struct HeldDirectory {
  std::string spelling;
  host::Resolved where;  // the directory itself, with an empty name
};
std::vector<HeldDirectory> gHeldDirectories;

const HeldDirectory* HeldFor(std::string_view directoryPart) {
  for (const HeldDirectory& held : gHeldDirectories)
    if (held.spelling == directoryPart) return &held;
  return nullptr;
}

// The directory that the directory part of a name leads to, looked up along its
// path, also where a directory is held for it. The part ends in a separator or a
// drive prefix, or is empty: the last component is empty, and the directory itself
// is resolved.
Error ResolveDirectoryPart(const std::string& directoryPart, host::Resolved& out) {
  return ResolveName(directoryPart, out, "HoldDirectory");
}

bool SameDirectory(const host::Resolved& left, const host::Resolved& right) {
  host::EntryInfo a, b;
  if (Failed(host::Current().Inspect(left.Sibling(""), a)) || Failed(host::Current().Inspect(right.Sibling(""), b)))
    return false;
  return a.kind == host::EntryKind::Directory && a.device == b.device && a.inode == b.inode;
}

}  // namespace

namespace file_table {

Error ResolveName(std::string_view name, host::Resolved& out, const char* operation) {
  PathParts parts = SplitLastComponent(name);
  const HeldDirectory* held = gHeldDirectories.empty() ? nullptr : HeldFor(parts.directory);
  Error error = held == nullptr || parts.last.empty() || StepOf(parts.last) != PathStep::Down
                    ? host::Current().ResolvePath(Text(name), out)
                    : host::Current().ResolveEntry(held->where, parts.last, out);
  // A directory that could not be read may well hold the name: the run goes no
  // further than a question it cannot answer.
  if (out.unreadDirectory) Fail(error, operation, name);
  return error;
}

}  // namespace file_table

void HoldDirectoryOf(std::string_view name) {
  PathParts parts = SplitLastComponent(name);
  if (HeldFor(parts.directory) != nullptr) return;
  host::Resolved where;
  Error error = ResolveDirectoryPart(parts.directory, where);
  if (!Failed(error) && (!where.exists || where.directory == nullptr)) error = Error::kPathNotFound;
  if (Failed(error)) Fail(error, "HoldDirectory", name);
  where.name.clear();
  gHeldDirectories.push_back({parts.directory, where});
}

bool StillLeadsToHeldDirectory(std::string_view name) {
  PathParts parts = SplitLastComponent(name);
  const HeldDirectory* held = HeldFor(parts.directory);
  if (held == nullptr) return true;
  host::Resolved now;
  return !Failed(ResolveDirectoryPart(parts.directory, now)) && now.exists && SameDirectory(now, held->where);
}

bool LeadsThroughForeignLink(std::string_view name) {
  host::Resolved entry;
  (void)ResolveName(name, entry, "FindFile");
  return entry.foreignLink;
}

Text CurrentDirectory(std::string_view drive) {
  char letter = drive.empty() ? host::Current().CurrentDrive() : UpperCaseByte(drive[0]);
  if (!host::Current().DriveExists(letter)) FatalError(Error::kNoDrive, Concat({"CurrentDirectory ", drive}));
  return Concat({Text(1, letter), ":\\", host::Current().CurrentDirectoryOf(letter)});
}

Text DrivePrefixOf(std::string_view name) {
  return HasDrivePrefix(name) ? Text(name.substr(0, 2)) : LeftPart(CurrentDirectory(""), 2);
}

Text FindFile(std::string_view pattern) {
  if (pattern.empty()) return Text();
  std::vector<std::string> found = Matches(ResolveSearch(pattern));
  return found.empty() ? Text() : found.front();
}

void DeleteFiles(std::string_view pattern) {
  if (pattern.empty()) FatalError(Error::kBadValue, "DeleteFiles");
  Search search = ResolveSearch(pattern);
  if (Failed(search.error)) Fail(search.error, "DeleteFiles", pattern);
  std::vector<std::string> found = Matches(search);
  if (found.empty()) Fail(Error::kFileNotFound, "DeleteFiles", pattern);
  for (const std::string& name : found) {
    host::Resolved entry = search.where.Sibling(name);
    host::EntryInfo info;
    if (Error error = host::Current().Inspect(entry, info); Failed(error)) Fail(error, "DeleteFiles", pattern);
    // Read-only means no write bit at all, also for a process that could delete it anyway.
    if (!info.writable) Fail(Error::kAccessRefused, "DeleteFiles", pattern);
    if (Error error = host::Current().DeleteHostFile(entry); Failed(error)) Fail(error, "DeleteFiles", pattern);
  }
}

bool DeleteWorkFile(std::string_view name) {
  host::Resolved entry;
  Error error = ResolveName(name, entry, "DeleteFiles");
  if (!Failed(error) && (!entry.exists || entry.name.empty())) return true;
  if (!Failed(error)) error = host::Current().DeleteWorkEntry(entry);
  if (error == Error::kAnotherUsersEntry) return false;
  if (Failed(error)) Fail(error, "DeleteFiles", name);
  return true;
}

void RenameFile(std::string_view oldName, std::string_view newName) {
  Text where = Concat({oldName, " to ", newName});
  if (Length(oldName) > kMaxRenameLength || Length(newName) > kMaxRenameLength || HasWildcard(oldName) ||
      HasWildcard(newName))
    FatalError(Error::kBadFileName, Concat({"RenameFile ", where}));
  host::Resolved from, to;
  Error error = ResolveName(oldName, from, "RenameFile");
  if (!Failed(error) && (!from.exists || from.name.empty())) error = Error::kFileNotFound;
  if (error == Error::kPathNotFound) error = Error::kFileNotFound;
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
  error = ResolveName(newName, to, "RenameFile");
  if (!Failed(error) && from.drive != to.drive) error = Error::kOtherDrive;
  if (!Failed(error) && (to.exists || to.name.empty())) error = Error::kNameExists;
  if (!Failed(error)) error = host::Current().RenameHostFile(from, to);
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
}

bool SameFile(std::string_view left, std::string_view right) {
  host::Resolved a, b;
  if (Failed(ResolveName(left, a, "FindFile")) || Failed(ResolveName(right, b, "FindFile")))
    return false;
  if (!a.exists || !b.exists) return false;
  host::EntryInfo infoA, infoB;
  if (Failed(host::Current().Inspect(a, infoA)) || Failed(host::Current().Inspect(b, infoB))) return false;
  return infoA.kind != host::EntryKind::Missing && infoA.device == infoB.device && infoA.inode == infoB.inode;
}

HostPlace PlaceOf(std::string_view name) {
  HostPlace place;
  host::Resolved entry;
  host::EntryInfo directory, file;
  if (Failed(ResolveName(name, entry, "FindFile")) ||
      Failed(host::Current().Inspect(entry.Sibling(""), directory)))
    return place;
  if (entry.exists && Failed(host::Current().Inspect(entry, file))) return place;
  place.valid = true;
  place.directoryDevice = directory.device;
  place.directoryInode = directory.inode;
  place.name = entry.name;
  for (char& c : place.name) c = AsciiUpper(c);
  place.exists = file.kind != host::EntryKind::Missing;
  place.device = file.device;
  place.inode = file.inode;
  return place;
}

bool SamePlace(const HostPlace& left, const HostPlace& right) {
  if (!left.valid || !right.valid) return false;
  if (left.exists && right.exists && left.device == right.device && left.inode == right.inode) return true;
  return left.directoryDevice == right.directoryDevice && left.directoryInode == right.directoryInode &&
         left.name == right.name;
}

Text StoredName(std::string_view name) {
  host::Resolved entry;
  if (Failed(ResolveName(name, entry, "FindFile")) || !entry.exists || entry.name.empty()) return Text(name);
  return Concat({SplitLastComponent(name).directory, entry.name});
}

void CommitDirectoryOf(std::string_view name) {
  host::Resolved entry;
  Error error = ResolveName(name, entry, "CommitDirectory");
  if (!Failed(error)) error = host::Current().FlushHostDirectory(entry);
  if (Failed(error)) Fail(error, "CommitDirectory", name);
}

WorkLock LockWorkFiles(std::string_view name) {
  host::Resolved entry;
  Error error = ResolveName(name, entry, "LockWorkFiles");
  if (!Failed(error) && entry.name.empty()) error = Error::kBadFileName;
  bool taken = false;
  if (!Failed(error)) error = host::Current().LockHostFile(entry, taken);
  if (error == Error::kAnotherUsersEntry) return WorkLock::AnotherUsersEntry;
  if (Failed(error)) Fail(error, "LockWorkFiles", name);
  return taken ? WorkLock::Taken : WorkLock::HeldByAnotherRun;
}

}  // namespace rost
