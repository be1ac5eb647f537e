#include "exact_names.h"

#include <string>

#include "dospath.h"
#include "host/host.h"

namespace rost {

namespace {

// A failing host operation on a name ends the run as the file layer's own would.
[[noreturn]] void FailOn(Error error, const char* operation, std::string_view name) {
  FatalError(error, Concat({operation, " ", name}));
}

// What an entry leads to; an entry that cannot be inspected is Missing.
FileIdentity Followed(Disk& disk, const host::Resolved& entry) {
  FileIdentity found;
  if (Failed(HostOf(disk).IdentifyHostEntry(entry, host::Links::Follow, found))) return FileIdentity();
  return found;
}

}  // namespace

bool DeleteWorkFile(Disk& disk, std::string_view name) {
  host::Resolved entry;
  Error error = HostEntryOf(disk, name, entry, "DeleteFiles");
  if (!Failed(error) && (!entry.exists || entry.name.empty())) return true;
  if (!Failed(error)) error = HostOf(disk).DeleteWorkEntry(entry);
  if (error == Error::kAnotherUsersEntry) return false;
  if (Failed(error)) FailOn(error, "DeleteFiles", name);
  return true;
}

bool DeleteWorkFile(Disk& disk, const ExactName& name) {
  Error error = HostOf(disk).DeleteWorkEntry(HostEntryOf(name, "DeleteFiles"));
  if (error == Error::kAnotherUsersEntry) return false;
  if (Failed(error)) FailOn(error, "DeleteFiles", name.name);
  return true;
}

void DeleteLeftoverBeside(Disk& disk, const ExactName& name) {
  if (!name.entry) return;
  if (Error error = HostOf(disk).DeleteLeftoverBeside(*name.entry); Failed(error))
    FailOn(error, "DeleteFiles", name.name);
}

WorkLock LockWorkFiles(Disk& disk, const ExactName& name) {
  bool taken = false;
  Error error = HostOf(disk).LockHostFile(HostEntryOf(name, "OpenFile"), taken);
  if (error == Error::kAnotherUsersEntry) return WorkLock::AnotherUsersEntry;
  if (Failed(error)) FailOn(error, "OpenFile", name.name);
  return taken ? WorkLock::Taken : WorkLock::HeldByAnotherRun;
}

namespace {

// The host's rename never replaces the entry under `to`'s own spelling; one of
// another letter case is looked for only when `everySpelling` asks for it.
void RenameExact(Disk& disk, const ExactName& from, const ExactName& to, bool everySpelling) {
  Text where = Concat({from.name, " to ", to.name});
  const host::Resolved& source = HostEntryOf(from, "RenameFile");
  const host::Resolved& target = HostEntryOf(to, "RenameFile");
  Error error = Error::kNone;
  if (IdentityUnder(disk, from).type == EntryType::Missing) error = Error::kFileNotFound;
  if (!Failed(error) && source.drive != target.drive) error = Error::kOtherDrive;
  if (!Failed(error) && everySpelling && !NameIsFree(disk, to)) error = Error::kNameExists;
  if (!Failed(error)) error = HostOf(disk).RenameHostFile(source, target);
  if (Failed(error)) FatalError(error, Concat({"RenameFile ", where}));
}

}  // namespace

void RenameFile(Disk& disk, const ExactName& from, const ExactName& to) { RenameExact(disk, from, to, true); }

void RenameToSpelling(Disk& disk, const ExactName& from, const ExactName& to) { RenameExact(disk, from, to, false); }

void CommitDirectoryOf(Disk& disk, const ExactName& name) {
  if (Error error = HostOf(disk).FlushHostDirectory(HostEntryOf(name, "RenameFile")); Failed(error))
    FailOn(error, "RenameFile", name.name);
}

void CheckMayReplace(Disk& disk, const ExactName& name) {
  if (Error error = HostOf(disk).MayReplaceEntry(HostEntryOf(name, "RenameFile")); Failed(error))
    FailOn(error, "RenameFile", name.name);
}

Text StoredName(const ExactName& name) {
  if (!name.entry) return name.name;
  return Concat({SplitLastComponent(name.name).directory, name.entry->name});
}

// Asked of the directory as it is now, in every letter case.
bool NameIsFree(Disk& disk, const ExactName& name) {
  if (!name.entry) return false;
  const host::Resolved& entry = HostEntryOf(name, "FindFile");
  host::Resolved now;
  Error error = HostOf(disk).ResolveEntry(entry, entry.name, now);
  if (Failed(error)) FailOn(error, "FindFile", name.name);
  return !now.exists;
}

bool HasOtherSpelling(Disk& disk, const ExactName& name) {
  const host::Resolved& entry = HostEntryOf(name, "FindFile");
  std::string other;
  if (Error error = HostOf(disk).FindOtherSpelling(entry, other); Failed(error)) FailOn(error, "FindFile", name.name);
  return !other.empty();
}

bool SameFile(Disk& disk, const ExactName& left, const ExactName& right) {
  if (!left.entry || !right.entry) return false;
  FileIdentity a = Followed(disk, *left.entry);
  return a.type != EntryType::Missing && SameInode(a, Followed(disk, *right.entry));
}

bool InOneDirectory(Disk& disk, const ExactName& left, const ExactName& right) {
  if (!left.entry || !right.entry) return false;
  FileIdentity a = Followed(disk, left.entry->Sibling(""));
  return a.type == EntryType::Directory && SameInode(a, Followed(disk, right.entry->Sibling("")));
}

bool SameNameInOneDirectory(Disk& disk, const ExactName& left, const ExactName& right) {
  if (!left.entry || !right.entry || left.entry->name.empty() || right.entry->name.empty()) return false;
  return UpperCase(left.entry->name) == UpperCase(right.entry->name) && InOneDirectory(disk, left, right);
}

// Looked at anew by its exact spelling, which finds nothing of another letter case
// when the entry is gone.
bool LeadsThroughForeignLink(Disk& disk, const ExactName& name) {
  if (!name.entry || name.entry->name.empty()) return false;
  host::Resolved now;
  if (Failed(HostOf(disk).ResolveEntry(*name.entry, name.entry->name, now))) return false;
  return now.exists && now.name == name.entry->name && now.foreignLink;
}

uint32_t RunUser(Disk& disk) { return HostOf(disk).ProcessUser(); }

}  // namespace rost
