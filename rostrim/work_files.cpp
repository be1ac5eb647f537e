// The work files: their names on the member file's drive, the lock that keeps two
// runs from sharing them, the refusals about them, and the stale ones an earlier run
// left, removed once its cut-off replacement is finished or refused.
#include <initializer_list>

#include "exact_names.h"
#include "files.h"
#include "rostrim.h"
#include "text.h"

namespace rost::rostrim {

namespace {

// An input file is a work file when it is one, or has a work file's name in any
// letter case: the work name would stand beside it as another file of one DOS name.
bool IsWorkFile(Disk& disk, const ExactName& input, const ExactName& work) {
  return SameFile(disk, input, work) || SameNameInOneDirectory(disk, input, work);
}

// Neither input file may be one of the work files `works`. The lock file counts as
// a work file: the run removes it at its end.
void RefuseWorkFiles(Disk& disk, const CheckedNames& inputs, std::initializer_list<const ExactName*> works) {
  for (const ExactName* work : works)
    if (IsWorkFile(disk, inputs.member, *work)) Refuse("* Error: The member file is a work file of ROSTRIM.");
  for (const ExactName* work : works)
    if (IsWorkFile(disk, inputs.include, *work)) Refuse("* Error: The include file is a work file of ROSTRIM.");
}

}  // namespace

void DeleteStaleWorkFile(Disk& disk, const HeldWorkFiles& held, const ExactName& name) {
  if (!DeleteWorkFile(disk, name)) RefuseWorkName(disk, held, name.name);
}

void RefuseWorkName(Disk& disk, const HeldWorkFiles& held, const Text& name) {
  CloseAllFiles(disk);
  if (name != held.index.name && held.index.entry) (void)DeleteWorkFile(disk, held.index);
  Refuse(Concat({"* Error: ", name, " belongs to another user, and only they may remove it from this directory."}));
}

WorkFileNames NameWorkFiles(Disk& disk, std::string_view memberFile) {
  WorkFileNames names;
  Text drive = DrivePrefixOf(disk, memberFile);
  for (Text* work : {&names.index, &names.work, &names.lock, &names.record}) *work = Concat({drive, *work});
  return names;
}

HeldWorkFiles TakeWorkFilesLock(Disk& disk, const WorkFileNames& names, const CheckedNames& inputs) {
  HeldWorkFiles held;
  // Two runs in one directory would share the work files. The work files are this
  // program's own names, made only in their lower-case spelling: each is looked up
  // by that spelling alone, and an entry of another letter case is no work file
  // (so no lookup of a work name reads a directory of thousands of lists).
  held.lock = ExactStoredName(disk, names.lock);
  RefuseWorkFiles(disk, inputs, {&held.lock});
  switch (LockWorkFiles(disk, held.lock)) {
    case WorkLock::Taken: break;
    case WorkLock::HeldByAnotherRun: Refuse("* Error: Another ROSTRIM run is using the work files.");
    case WorkLock::AnotherUsersEntry: RefuseWorkName(disk, held, names.lock);
  }
  // Looked up once the lock is held: no other run of this user's makes or removes
  // them from now on, and what an earlier one left is seen.
  held.index = ExactStoredName(disk, names.index);
  held.work = ExactStoredName(disk, names.work);
  held.record = ExactStoredName(disk, names.record);
  RefuseWorkFiles(disk, inputs, {&held.index, &held.work, &held.record});
  return held;
}

void DeleteStaleWorkFiles(Disk& disk, const HeldWorkFiles& held, const ExactName& member, const Text& backupFile) {
  DeleteStaleWorkFile(disk, held, held.index);
  DeleteStaleWorkFile(disk, held, held.work);
  // What a run killed as it made one of its files left beside it, by the names the
  // run makes them under: the lock keeps this user's other runs from those.
  const ExactName backup = ExactStoredName(disk, backupFile);
  for (const ExactName* name : {&held.index, &held.work, &held.lock, &held.record, &member, &backup})
    DeleteLeftoverBeside(disk, *name);
}

}  // namespace rost::rostrim
