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

// What an entry is or leads to; an entry that cannot be inspected is Missing.
FileIdentity Followed(host::Disk& host, const host::Resolved& entry) {
  FileIdentity found;
  if (Failed(host.IdentifyHostEntry(entry, host::Links::Follow, found))) return FileIdentity();
  return found;
}

// Ordinary files: regular files (or links to one inside the drive) whose name does
// not begin with ".".
bool IsOrdinaryFile(host::Disk& host, const host::Resolved& where, const std::string& name) {
  // The name is tested before the host is asked, so hidden entries, "." and ".." among them, cost
  // no inspection.
  if (name.empty() || name[0] == '.') return false;
  return Followed(host, where.Sibling(name)).type == EntryType::File;
}

// The directory part and the last component of a pattern, resolved.
struct Search {
  Error error = Error::kNone;
  host::Resolved where;
  std::string pattern;  // the last component as given
};

// Splits the two kinds of search. With a wildcard, `where` stands for the directory and `pattern`
// keeps what was typed; without one, `where` is the entry itself and `pattern` its resolved name.
// Matches relies on this split.
Search ResolveSearch(Disk& disk, std::string_view text) {
  Search search;
  Text pattern(text);
  if (EndsInDirectory(pattern)) pattern += "*.*";
  if (HasWildcard(pattern)) {
    PathParts parts = SplitLastComponent(pattern);
    // A bare pattern such as "*.TXT" has no directory part, so "." is resolved in its place.
    Text dir = parts.directory.empty() ? Text(".") : parts.directory;
    search.pattern = parts.last;
    search.error = ResolveName(disk, dir, search.where, "FindFile");
    // With the name cleared, `where` denotes the directory, which ListDirectory reads and Sibling
    // builds entries from.
    search.where.name.clear();
  } else {
    search.error = ResolveName(disk, pattern, search.where, "FindFile");
    search.pattern = search.where.name;
  }
  return search;
}

// Matching ordinary files of a search, in byte order of the host names.
std::vector<std::string> Matches(host::Disk& host, const Search& search) {
  std::vector<std::string> found;
  // The pattern is empty when a name without wildcards resolved to a directory itself; such a
  // search matches nothing.
  if (Failed(search.error) || search.pattern.empty()) return found;
  if (!HasWildcard(search.pattern)) {
    if (search.where.exists && IsOrdinaryFile(host, search.where, search.where.name))
      found.push_back(search.where.name);
    return found;
  }
  std::vector<std::string> names;
  if (Failed(host.ListDirectory(search.where, names))) return found;
  for (const std::string& name : names)
    if (MatchesPattern(search.pattern, name) && IsOrdinaryFile(host, search.where, name)) found.push_back(name);
  return found;
}

// Deletes an ordinary file that a search or a lookup found; a read-only one ends
// the run, also as root.
void DeleteFound(host::Disk& host, const host::Resolved& entry, std::string_view name) {
  FileIdentity found;
  if (Error error = host.IdentifyHostEntry(entry, host::Links::Follow, found); Failed(error))
    Fail(error, "DeleteFiles", name);
  if (!HasWriteBit(found)) Fail(Error::kAccessRefused, "DeleteFiles", name);
  if (Error error = host.DeleteHostFile(entry); Failed(error)) Fail(error, "DeleteFiles", name);
}

// Directory parts are compared as spelled, so "WORK\" and "work\" are held separately. The result
// points into the disk's own list: use it before another directory is added.
const HeldDirectory* HeldFor(Disk& disk, std::string_view directoryPart) {
  for (const HeldDirectory& held : Tables::HeldDirectories(disk))
    if (held.spelling == directoryPart) return &held;
  return nullptr;
}

bool SameDirectory(host::Disk& host, const host::Resolved& left, const host::Resolved& right) {
  FileIdentity a = Followed(host, left.Sibling("")), b = Followed(host, right.Sibling(""));
  return a.type == EntryType::Directory && SameInode(a, b);
}

}  // namespace

namespace file_table {

Error LookUpName(Disk& disk, std::string_view name, host::Resolved& out) {
  PathParts parts = SplitLastComponent(name);
  const HeldDirectory* held = HeldFor(disk, parts.directory);
  host::Disk& host = Tables::HostOf(disk);
  return held == nullptr || parts.last.empty() || StepOf(parts.last) != PathStep::Down
             ? host.ResolvePath(Text(name), out)
             : host.ResolveEntry(held->where, parts.last, out);
}

Error ResolveName(Disk& disk, std::string_view name, host::Resolved& out, const char* operation) {
  Error error = LookUpName(disk, name, out);
  // A directory that could not be read may well hold the name: the run goes no
  // further than a question it cannot answer.
  if (out.unreadDirectory) Fail(error, operation, name);
  return error;
}

Error ResolveNameToFind(Disk& disk, std::string_view name, host::Resolved& out) {
  Error error = ResolveName(disk, name, out, "FindFile");
  if (error == Error::kNoDrive) Fail(error, "FindFile", name);
  if (!Failed(error) && !out.exists && out.outsideDrives) Fail(Error::kPathNotFound, "FindFile", name);
  return error;
}

}  // namespace file_table

void HoldDirectoryOf(Disk& disk, std::string_view name) {
  PathParts parts = SplitLastComponent(name);
  if (HeldFor(disk, parts.directory) != nullptr) return;
  // The directory part ends in a separator or a drive prefix, or is empty: its last
  // component is empty, so it is looked up along its path to the directory itself.
  host::Resolved where;
  Error error = ResolveName(disk, parts.directory, where, "FindFile");
  if (!Failed(error) && (!where.exists || where.directory == nullptr)) error = Error::kPathNotFound;
  if (Failed(error)) Fail(error, "FindFile", name);
  where.name.clear();
  Tables::HeldDirectories(disk).push_back({parts.directory, where});
}

bool StillLeadsToHeldDirectory(Disk& disk, std::string_view name) {
  PathParts parts = SplitLastComponent(name);
  const HeldDirectory* held = HeldFor(disk, parts.directory);
  if (held == nullptr) return true;
  // Looked up along its path: its last component is empty (HoldDirectoryOf).
  host::Resolved now;
  return !Failed(ResolveName(disk, parts.directory, now, "FindFile")) && now.exists &&
         SameDirectory(Tables::HostOf(disk), now, held->where);
}

Error LookUpFailure(Disk& disk, std::string_view name) {
  host::Resolved entry;
  Error error = LookUpName(disk, name, entry);
  return entry.unreadDirectory ? error : Error::kNone;
}

bool LeadsThroughForeignLink(Disk& disk, std::string_view name) {
  host::Resolved entry;
  if (Error error = ResolveName(disk, name, entry, "FindFile"); error == Error::kNoDrive)
    Fail(error, "FindFile", name);
  return entry.foreignLink;
}

NameFacts FactsOf(Disk& disk, std::string_view name) {
  NameFacts facts;
  host::Resolved entry;
  Error error = ResolveNameToFind(disk, name, entry);
  facts.foreignLink = entry.foreignLink;
  // A search, not a name: as FindFile has it.
  if (HasWildcard(name) || EndsInDirectory(name)) facts.ordinaryFile = !FindFile(disk, name).empty();
  if (Failed(error) || !entry.exists || entry.name.empty()) return facts;
  host::Disk& host = Tables::HostOf(disk);
  FileIdentity found;
  if (Error failure = host.IdentifyHostEntry(entry, host::Links::AsThemselves, found); Failed(failure))
    Fail(failure, "FindFile", name);
  facts.link = found.type == EntryType::Link;
  if (!HasWildcard(name)) facts.ordinaryFile = IsOrdinaryFile(host, entry, entry.name);
  return facts;
}

Text CurrentDirectory(Disk& disk, std::string_view drive) {
  // Only the first character of `drive` counts: "d:" gives 'D', and an empty text gives the
  // current drive.
  char letter = drive.empty() ? Tables::HostOf(disk).CurrentDrive() : UpperCaseByte(drive[0]);
  if (!Tables::HostOf(disk).DriveExists(letter)) FatalError(Error::kNoDrive, Concat({"CurrentDirectory ", drive}));
  return Concat({Text(1, letter), ":\\", Tables::HostOf(disk).CurrentDirectoryOf(letter)});
}

Text DrivePrefixOf(Disk& disk, std::string_view name) {
  return HasDrivePrefix(name) ? Text(name.substr(0, 2)) : CurrentDirectory(disk, "").substr(0, 2);
}

// Gives the bare stored name of the first match, without its directory. A failed lookup also gives
// empty text, except that a directory which cannot be read ends the run.
Text FindFile(Disk& disk, std::string_view pattern) {
  if (pattern.empty()) return Text();
  std::vector<std::string> found = Matches(Tables::HostOf(disk), ResolveSearch(disk, pattern));
  return found.empty() ? Text() : found.front();
}

void DeleteFiles(Disk& disk, std::string_view pattern) {
  if (pattern.empty()) FatalError(Error::kBadValue, "DeleteFiles");
  Search search = ResolveSearch(disk, pattern);
  if (Failed(search.error)) Fail(search.error, "DeleteFiles", pattern);
  std::vector<std::string> found = Matches(Tables::HostOf(disk), search);
  if (found.empty()) Fail(Error::kFileNotFound, "DeleteFiles", pattern);
  for (const std::string& name : found) DeleteFound(Tables::HostOf(disk), search.where.Sibling(name), pattern);
}

// True means that no such file is left, including when there was none; false means the entry
// belongs to another user. Other failures end the run.
bool DeleteWorkFile(Disk& disk, std::string_view name) {
  host::Resolved entry;
  Error error = ResolveName(disk, name, entry, "DeleteFiles");
  if (!Failed(error) && (!entry.exists || entry.name.empty())) return true;
  if (!Failed(error)) error = Tables::HostOf(disk).DeleteWorkEntry(entry);
  if (error == Error::kAnotherUsersEntry) return false;
  if (Failed(error)) Fail(error, "DeleteFiles", name);
  return true;
}

void RenameFile(Disk& disk, std::string_view oldName, std::string_view newName) {
  Text where = Concat({oldName, " to ", newName});
  if (oldName.size() > kMaxRenameLength || newName.size() > kMaxRenameLength || HasWildcard(oldName) ||
      HasWildcard(newName))
    FatalError(Error::kBadFileName, Concat({"RenameFile ", where}));
  host::Resolved from, to;
  Error error = ResolveName(disk, oldName, from, "RenameFile");
  if (!Failed(error) && (!from.exists || from.name.empty())) error = Error::kFileNotFound;
  if (error == Error::kPathNotFound) error = Error::kFileNotFound;
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
  error = ResolveName(disk, newName, to, "RenameFile");
  if (!Failed(error) && from.drive != to.drive) error = Error::kOtherDrive;
  if (!Failed(error) && (to.exists || to.name.empty())) error = Error::kNameExists;
  if (!Failed(error)) error = Tables::HostOf(disk).RenameHostFile(from, to);
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
}

bool SameFile(Disk& disk, std::string_view left, std::string_view right) {
  host::Resolved a, b;
  if (Failed(ResolveName(disk, left, a, "FindFile")) || Failed(ResolveName(disk, right, b, "FindFile")))
    return false;
  if (!a.exists || !b.exists) return false;
  return SameInode(Followed(Tables::HostOf(disk), a), Followed(Tables::HostOf(disk), b));
}

HostPlace PlaceOf(Disk& disk, std::string_view name) {
  HostPlace place;
  host::Resolved entry;
  host::Disk& host = Tables::HostOf(disk);
  if (Failed(ResolveName(disk, name, entry, "FindFile")) ||
      Failed(host.IdentifyHostEntry(entry.Sibling(""), host::Links::Follow, place.directory)))
    return place;
  if (entry.exists && Failed(host.IdentifyHostEntry(entry, host::Links::Follow, place.file))) return place;
  place.valid = true;
  place.name = entry.name;
  for (char& c : place.name) c = UpperCaseLetter(c);
  return place;
}

// The directory's identity is never Missing: an empty name identifies the held
// directory itself.
bool SamePlace(const HostPlace& left, const HostPlace& right) {
  if (!left.valid || !right.valid) return false;
  return SameInode(left.file, right.file) ||
         (SameInode(left.directory, right.directory) && left.name == right.name);
}

Text StoredName(Disk& disk, std::string_view name) {
  host::Resolved entry;
  if (Failed(ResolveName(disk, name, entry, "FindFile")) || !entry.exists || entry.name.empty()) return Text(name);
  // Only the last component takes its stored spelling: "work\a.txt" stored as "A.TXT" gives
  // "work\A.TXT".
  return Concat({SplitLastComponent(name).directory, entry.name});
}

void CommitDirectoryOf(Disk& disk, std::string_view name) {
  host::Resolved entry;
  Error error = ResolveName(disk, name, entry, "RenameFile");
  if (!Failed(error)) error = Tables::HostOf(disk).FlushHostDirectory(entry);
  if (Failed(error)) Fail(error, "RenameFile", name);
}

namespace {

ExactName Kept(std::string_view name, const host::Resolved& entry) {
  return {Text(name), std::make_shared<const host::Resolved>(entry)};
}

// The entry itself: an exact name that was never resolved, or names a directory
// itself, is a fault of the caller's.
const host::Resolved& EntryOf(const ExactName& name, const char* operation) {
  if (!name.entry || name.entry->name.empty()) Fail(Error::kBadFileName, operation, name.name);
  return *name.entry;
}

}  // namespace

ExactName ExactNameOf(Disk& disk, std::string_view name) {
  host::Resolved entry;
  Error error = ResolveName(disk, name, entry, "FindFile");
  if (!Failed(error) && entry.name.empty()) error = Error::kBadFileName;
  if (Failed(error)) Fail(error, "FindFile", name);
  return Kept(name, entry);
}

ExactName ExactStoredName(Disk& disk, std::string_view name) {
  PathParts parts = SplitLastComponent(name);
  if (parts.last.empty() || StepOf(parts.last) != PathStep::Down) return {Text(name), nullptr};
  host::Resolved where;
  if (const HeldDirectory* held = HeldFor(disk, parts.directory)) {
    where = held->where;
  } else {
    // Its last component is empty: the directory itself (HoldDirectoryOf).
    if (Failed(ResolveName(disk, parts.directory, where, "FindFile")) || !where.exists || !where.directory)
      return {Text(name), nullptr};
  }
  return Kept(name, where.Sibling(parts.last));
}

Text StoredName(const ExactName& name) {
  if (!name.entry) return name.name;
  return Concat({SplitLastComponent(name.name).directory, name.entry->name});
}

FileIdentity IdentityUnder(Disk& disk, const ExactName& name) {
  FileIdentity found;
  if (!name.entry) return found;
  if (Error error = Tables::HostOf(disk).IdentifyHostEntry(EntryOf(name, "FindFile"),
                                                             host::Links::AsThemselves, found);
      Failed(error))
    Fail(error, "FindFile", name.name);
  return found;
}

// Asked of the directory as it is now, in every letter case.
bool NameIsFree(Disk& disk, const ExactName& name) {
  if (!name.entry) return false;
  const host::Resolved& entry = EntryOf(name, "FindFile");
  host::Resolved now;
  Error error = Tables::HostOf(disk).ResolveEntry(entry, entry.name, now);
  if (Failed(error)) Fail(error, "FindFile", name.name);
  return !now.exists;
}

bool HasOtherSpelling(Disk& disk, const ExactName& name) {
  const host::Resolved& entry = EntryOf(name, "FindFile");
  std::string other;
  if (Error error = Tables::HostOf(disk).FindOtherSpelling(entry, other); Failed(error))
    Fail(error, "FindFile", name.name);
  return !other.empty();
}

namespace {

// The host's rename never replaces the entry under `to`'s own spelling; one of
// another letter case is looked for only when `everySpelling` asks for it.
void RenameExact(Disk& disk, const ExactName& from, const ExactName& to, bool everySpelling) {
  Text where = Concat({from.name, " to ", to.name});
  const host::Resolved& source = EntryOf(from, "RenameFile");
  const host::Resolved& target = EntryOf(to, "RenameFile");
  Error error = Error::kNone;
  if (IdentityUnder(disk, from).type == EntryType::Missing) error = Error::kFileNotFound;
  if (!Failed(error) && source.drive != target.drive) error = Error::kOtherDrive;
  if (!Failed(error) && everySpelling && !NameIsFree(disk, to)) error = Error::kNameExists;
  if (!Failed(error)) error = Tables::HostOf(disk).RenameHostFile(source, target);
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
}

}  // namespace

void RenameFile(Disk& disk, const ExactName& from, const ExactName& to) { RenameExact(disk, from, to, true); }

void RenameToSpelling(Disk& disk, const ExactName& from, const ExactName& to) { RenameExact(disk, from, to, false); }

bool DeleteWorkFile(Disk& disk, const ExactName& name) {
  Error error = Tables::HostOf(disk).DeleteWorkEntry(EntryOf(name, "DeleteFiles"));
  if (error == Error::kAnotherUsersEntry) return false;
  if (Failed(error)) Fail(error, "DeleteFiles", name.name);
  return true;
}

void CommitDirectoryOf(Disk& disk, const ExactName& name) {
  if (Error error = Tables::HostOf(disk).FlushHostDirectory(EntryOf(name, "RenameFile")); Failed(error))
    Fail(error, "RenameFile", name.name);
}

void DeleteLeftoverBeside(Disk& disk, const ExactName& name) {
  if (!name.entry) return;
  if (Error error = Tables::HostOf(disk).DeleteLeftoverBeside(*name.entry); Failed(error))
    Fail(error, "DeleteFiles", name.name);
}

bool SameFile(Disk& disk, const ExactName& left, const ExactName& right) {
  if (!left.entry || !right.entry) return false;
  host::Disk& host = Tables::HostOf(disk);
  FileIdentity a = Followed(host, *left.entry);
  return a.type != EntryType::Missing && SameInode(a, Followed(host, *right.entry));
}

bool SameNameInOneDirectory(Disk& disk, const ExactName& left, const ExactName& right) {
  if (!left.entry || !right.entry || left.entry->name.empty() || right.entry->name.empty()) return false;
  if (UpperCase(left.entry->name) != UpperCase(right.entry->name)) return false;
  host::Disk& host = Tables::HostOf(disk);
  FileIdentity a, b;
  return !Failed(host.IdentifyHostEntry(left.entry->Sibling(""), host::Links::Follow, a)) &&
         !Failed(host.IdentifyHostEntry(right.entry->Sibling(""), host::Links::Follow, b)) && SameInode(a, b);
}

// Looked at anew by its exact spelling, which finds nothing of another letter case
// when the entry is gone.
bool LeadsThroughForeignLink(Disk& disk, const ExactName& name) {
  if (!name.entry || name.entry->name.empty()) return false;
  host::Resolved now;
  if (Failed(Tables::HostOf(disk).ResolveEntry(*name.entry, name.entry->name, now))) return false;
  return now.exists && now.name == name.entry->name && now.foreignLink;
}

void DeleteOrdinaryFile(Disk& disk, const ExactName& name) {
  const host::Resolved& entry = EntryOf(name, "DeleteFiles");
  if (IsOrdinaryFile(Tables::HostOf(disk), entry, entry.name)) DeleteFound(Tables::HostOf(disk), entry, name.name);
}

void CheckMayReplace(Disk& disk, const ExactName& name) {
  if (Error error = Tables::HostOf(disk).MayReplaceEntry(EntryOf(name, "RenameFile")); Failed(error))
    Fail(error, "RenameFile", name.name);
}

uint32_t RunUser(Disk& disk) { return Tables::HostOf(disk).ProcessUser(); }

WorkLock LockWorkFiles(Disk& disk, const ExactName& name) {
  bool taken = false;
  Error error = Tables::HostOf(disk).LockHostFile(EntryOf(name, "OpenFile"), taken);
  if (error == Error::kAnotherUsersEntry) return WorkLock::AnotherUsersEntry;
  if (Failed(error)) Fail(error, "OpenFile", name.name);
  return taken ? WorkLock::Taken : WorkLock::HeldByAnotherRun;
}

}  // namespace rost
