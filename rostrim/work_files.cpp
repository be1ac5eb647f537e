// The work files: their names on the member file's drive, the lock that keeps two
// runs from sharing them, the refusals about them, and the stale ones an earlier run
// left, removed once its cut-off replacement is finished or refused.
#include <initializer_list>

#include "files.h"
#include "rostrim.h"
#include "text.h"

namespace rost::rostrim {

namespace {

// Neither input file may be one of the work files `works`. The lock file counts as
// a work file: the run removes it at its end.
void RefuseWorkFiles(Disk& disk, const CheckedNames& inputs, std::initializer_list<const ExactName*> works) {
  for (const ExactName* work : works)
    if (SameFile(disk, inputs.member, *work)) Refuse("* Error: The member file is a work file of ROSTRIM.");
  for (const ExactName* work : works)
    if (SameFile(disk, inputs.include, *work)) Refuse("* Error: The include file is a work file of ROSTRIM.");
}

}  // namespace

void DeleteStaleWorkFile(Disk& disk, const WorkFileNames& names, const ExactName& name) {
  if (!DeleteWorkFile(disk, name)) RefuseWorkName(disk, names, name.name);
}

void RefuseWorkName(Disk& disk, const WorkFileNames& names, const Text& name) {
  CloseAllFiles(disk);
  if (name != names.index) (void)DeleteWorkFile(disk, names.index);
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
  // Two runs in one directory would share the work files.
  held.lock = ExactNameOf(disk, names.lock);
  RefuseWorkFiles(disk, inputs, {&held.lock});
  switch (LockWorkFiles(disk, held.lock)) {
    case WorkLock::Taken: break;
    case WorkLock::HeldByAnotherRun: Refuse("* Error: Another ROSTRIM run is using the work files.");
    case WorkLock::AnotherUsersEntry: RefuseWorkName(disk, names, names.lock);
  }
  // Looked up once the lock is held: no other run of this user's makes or removes
  // them from now on, and what an earlier one left is seen.
  held.index = ExactNameOf(disk, names.index);
  held.work = ExactNameOf(disk, names.work);
  held.record = ExactNameOf(disk, names.record);
  RefuseWorkFiles(disk, inputs, {&held.index, &held.work, &held.record});
  return held;
}

void DeleteStaleWorkFiles(Disk& disk, const RunSettings& settings, const HeldWorkFiles& held,
                          const ExactName& member) {
  DeleteStaleWorkFile(disk, settings.workFiles, held.index);
  DeleteStaleWorkFile(disk, settings.workFiles, held.work);
  // What a run killed as it made one of its files left beside it, by the names the
  // run makes them under: the lock keeps this user's other runs from those.
  const ExactName backup = ExactStoredName(disk, settings.backupFile);
  for (const ExactName* name : {&held.index, &held.work, &held.lock, &held.record, &member, &backup})
    DeleteLeftoverBeside(disk, *name);
}

}  // namespace rost::rostrim
