// What rostrim does with the names of its own files (the member file, its backup,
// the work files, the record and the lock), beyond opening them: deleting what an
// earlier run left, renaming by exact names, and the questions about them that the
// replacement asks. Each works on the host entry that an exact name holds
// (files.h, ExactName), never on a new case-blind lookup.
//
// Errors as in files.h: a failure ends the run with the fatal error report, as an
// error in the file operation that the manual names for it (DeleteFiles,
// RenameFile, FindFile, OpenFile). These alone go on: DeleteWorkFile (false) and
// LockWorkFiles (WorkLock::AnotherUsersEntry) when another user's entry that the
// run may not remove stands under the name, LockWorkFiles when another run holds
// the lock (WorkLock::HeldByAnotherRun); NameIsFree, SameFile, InOneDirectory,
// SameNameInOneDirectory and LeadsThroughForeignLink, which answer false for a name
// that leads nowhere or cannot be inspected; DeleteLeftoverBeside, which does nothing for a name that
// leads nowhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "files.h"
#include "text.h"

namespace rost {

// Removes whatever entry stands under a work file's name (never what a link leads
// to), whatever its permission bits; nothing when the name is free. A work file
// left by a killed run may be read-only or a dangling link, and must not stop
// every later run. A directory that is not empty is left for CreateNewFile to put
// aside. False, with nothing done, when the entry is another user's that the run
// may not remove (host/host.h, kAnotherUsersEntry).
[[nodiscard]] bool DeleteWorkFile(Disk& disk, std::string_view name);
[[nodiscard]] bool DeleteWorkFile(Disk& disk, const ExactName& name);
// Removes the hidden file that an earlier run of this user, killed while it made
// a file for this name, left beside it (host/host.h, DeleteLeftoverBeside): never
// a live run's, nor another user's. One look at a name, no directory read.
void DeleteLeftoverBeside(Disk& disk, const ExactName& name);
// Takes the lock file under the exact spelling of a name the run looked up
// (host/host.h, LockHostFile, tells how) and holds it until the process ends,
// which removes it.
enum class WorkLock { Taken, HeldByAnotherRun, AnotherUsersEntry };
WorkLock LockWorkFiles(Disk& disk, const ExactName& name);

// Renames the entry `from` to `to`, both exactly as spelled, as RenameFile does:
// error 53 when `from` holds nothing, error 58 when an entry of any letter case
// stands under `to`.
void RenameFile(Disk& disk, const ExactName& from, const ExactName& to);
// As RenameFile, but only `to`'s own spelling must be free (error 58 otherwise):
// for a work file's name, which is never used in another letter case, for a name
// the caller has just freed itself, and for one whose other spellings the caller
// asks about after the rename. Spares a lookup of every spelling, which beside
// thousands of lists costs a fifth of a small list's run.
void RenameToSpelling(Disk& disk, const ExactName& from, const ExactName& to);
// Puts the directory entries of the directory holding the entry on stable storage.
void CommitDirectoryOf(Disk& disk, const ExactName& name);
// Ends the run with the fatal report that its replacement of `name` would end with
// (as an error in RenameFile) when the run may not replace it in its directory
// (host/host.h, MayReplaceEntry): said before the work is done, not after.
void CheckMayReplace(Disk& disk, const ExactName& name);

// The DOS name with its last component spelled as the entry's.
Text StoredName(const ExactName& name);
// True when no entry of any letter case stands under the name in its directory
// now; false for a name that leads nowhere.
bool NameIsFree(Disk& disk, const ExactName& name);
// True when the name's directory, as it stands now, holds another entry whose name
// is the same but for letter case.
bool HasOtherSpelling(Disk& disk, const ExactName& name);
// True when both entries denote one existing host file (links followed).
bool SameFile(Disk& disk, const ExactName& left, const ExactName& right);
// True when both entries stand in one directory. Nothing is looked up but the two
// directories.
bool InOneDirectory(Disk& disk, const ExactName& left, const ExactName& right);
// True when both entries are one DOS name in one directory: their spellings differ
// in letter case at most.
bool SameNameInOneDirectory(Disk& disk, const ExactName& left, const ExactName& right);
// True when a symbolic link of another user stands under the entry now: it is
// never followed.
bool LeadsThroughForeignLink(Disk& disk, const ExactName& name);
// The host user the run works as: the owner of every file it makes.
uint32_t RunUser(Disk& disk);

}  // namespace rost
