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
bool IsWorkFile(RunState& run, const ExactName& input, const ExactName& work) {
  return SameFile(run.disk, input, work) || SameNameInOneDirectory(run.disk, input, work);
}

// Neither input file may be one of the work files `works`. The lock file counts as
// a work file: the run removes it at its end.
void RefuseWorkFiles(RunState& run, const ExactName& member, const ExactName& include,
                     std::initializer_list<const ExactName*> works) {
  for (const ExactName* work : works)
    if (IsWorkFile(run, member, *work)) Refuse("* Error: The member file is a work file of ROSTRIM.");
  for (const ExactName* work : works)
    if (IsWorkFile(run, include, *work)) Refuse("* Error: The include file is a work file of ROSTRIM.");
}

}  // namespace

void DeleteStaleWorkFile(RunState& run, const ExactName& name) {
  if (!DeleteWorkFile(run.disk, name)) RefuseWorkName(run, name.name);
}

void RefuseWorkName(RunState& run, const Text& name) {
  CloseAllFiles(run.disk);
  if (name != run.indexFile && run.indexFound.entry) (void)DeleteWorkFile(run.disk, run.indexFound);
  Refuse(Concat({"* Error: ", name, " belongs to another user, and only they may remove it from this directory."}));
}

void NameWorkFiles(RunState& run) {
  Text drive = DrivePrefixOf(run.disk, run.memberFile);
  for (Text* work : {&run.indexFile, &run.workFile, &run.lockFile, &run.recordFile}) *work = Concat({drive, *work});
}

void TakeWorkFilesLock(RunState& run, const ExactName& member, const ExactName& include) {
  // Two runs in one directory would share the work files. The work files are this
  // program's own names, made only in their lower-case spelling: each is looked up
  // by that spelling alone, and an entry of another letter case is no work file
  // (so no lookup of a work name reads a directory of thousands of lists).
  run.lockFound = ExactStoredName(run.disk, run.lockFile);
  RefuseWorkFiles(run, member, include, {&run.lockFound});
  switch (LockWorkFiles(run.disk, run.lockFound)) {
    case WorkLock::Taken: break;
    case WorkLock::HeldByAnotherRun: Refuse("* Error: Another ROSTRIM run is using the work files.");
    case WorkLock::AnotherUsersEntry: RefuseWorkName(run, run.lockFile);
  }
  // Looked up once the lock is held: no other run of this user's makes or removes
  // them from now on, and what an earlier one left is seen.
  run.indexFound = ExactStoredName(run.disk, run.indexFile);
  run.workFound = ExactStoredName(run.disk, run.workFile);
  run.recordFound = ExactStoredName(run.disk, run.recordFile);
  RefuseWorkFiles(run, member, include, {&run.indexFound, &run.workFound, &run.recordFound});
}

void DeleteStaleWorkFiles(RunState& run) {
  DeleteStaleWorkFile(run, run.indexFound);
  DeleteStaleWorkFile(run, run.workFound);
  // What a run killed as it made one of its files left beside it, by the names the
  // run makes them under: the lock keeps this user's other runs from those.
  ExactName backup = ExactStoredName(run.disk, run.backupFile);
  for (const ExactName* name :
       {&run.indexFound, &run.workFound, &run.lockFound, &run.recordFound, &run.memberName, &backup})
    DeleteLeftoverBeside(run.disk, *name);
}

}  // namespace rost::rostrim
