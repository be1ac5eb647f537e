// The list optimizer's run state and its stages, by the file that holds them;
// RunRostrim (rostrim.cpp) runs them from the command line to the replaced file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files.h"
#include "sorter.h"
#include "text.h"

namespace rost::rostrim {

// The run state holds at most this much of the header block; the rest waits in the
// sort index, so that a header block of any size (a closed list whose every line
// comes before the line CLOSED, or none is) takes no more memory.
constexpr size_t kHeaderMemory = 64 * 1024;
static_assert(kHeaderMemory >= kMaxTextLength + 2, "a header line and its line end fit");

struct RunState {
  // The sort's memory is one block of `sortMemory` bytes, whatever the list's length.
  RunState(Disk& runDisk, size_t sortMemory) : disk(runDisk), sorter(sortMemory) {}
  // The run's names and open files; every file below is one of them.
  Disk& disk;
  // Run settings, fixed by the command line and only read afterwards.
  Text memberFile;        // as typed
  Text memberStoredName;  // the same file, its last component spelled as stored
  Text includeFile;       // empty when absent
  bool removeRepeats = false;
  Text indexFile = "rostrim.ndx";
  Text workFile = "rostrim.tmp";
  Text lockFile = "rostrim.lck";
  Text recordFile = "rostrim.rpl";  // the record of a replacement under way
  Text backupFile;
  // Scan state, produced by the scan and consumed by the rewrite.
  Text headerBlock;       // its last lines; the ones before are set aside in the sort index
  bool plusMode = false;
  bool closedList = false;
  int32_t lineCount = 0;
  // The member file as the scan's open file showed it before the first byte was
  // read: the replacement compares what stands under the names with it, and the
  // rewritten file takes its rights from it.
  FileIdentity memberIdentity;
  int attempts = 0;       // scans begun: a member file that changes is read again
  // The output work file, held open from its creation until it has the member
  // file's name: the replacement knows it by this open file, never by its name alone.
  File work;
  // The sort index, held open from its creation in the scan to the end of the run;
  // the sorter writes and reads it.
  File index;
  // The names of the replacement, by the entries that the run checked or made: from
  // the check on, none of them is looked up again by its DOS name.
  ExactName memberName, backupName, indexName, workName, recordName;
  // The work files' names by their own lower-case spelling, the lock's before it was
  // taken and the others' once it was held: the checks of the input files, the lock,
  // the earlier run's record, the stale work files and the files made later all go
  // by these, never by a case-blind lookup.
  ExactName lockFound, indexFound, workFound, recordFound;
  Sorter sorter;
};

constexpr std::string_view kLinkMessage = "* Error: The member file is a symbolic link; give the name of the file itself.";

// ---- the command line (settings.cpp)

// The run settings from the command tail, checked; then the work files locked, an
// earlier run's cut-off replacement finished or refused, and stale work files
// removed.
void ReadCommandLine(RunState& run);

// ---- the work files and the lock (work_files.cpp)

// The work files' names on the member file's drive.
void NameWorkFiles(RunState& run);
// The lock taken, and the work files looked up while it is held; neither input
// file may be a work file.
void TakeWorkFilesLock(RunState& run, const ExactName& member, const ExactName& include);
// What an earlier run left: the sort index and the output work file, and the
// leftovers beside every name the run makes or replaces. Only once a cut-off
// replacement is finished, since rostrim.tmp may be the only copy of a sorted list.
void DeleteStaleWorkFiles(RunState& run);
// Removes a work file left by an earlier run (DeleteWorkFile), or ends the run with
// RefuseWorkName when the entry under its name is another user's.
void DeleteStaleWorkFile(RunState& run, const ExactName& name);
// Ends the run when another user's entry stands under a work file's name or the
// lock file's name and the run may not remove it (a sticky directory): before the
// member file is touched, with the run's own sort index gone and the entry named.
[[noreturn]] void RefuseWorkName(RunState& run, const Text& name);

// ---- the scan and the sort (scan.cpp)

void ScanInputFiles(RunState& run);
// The last run of keys sorted, and runs merged until one merge reads them all.
void SortIndexFile(RunState& run);

// ---- the rewrite (rewrite.cpp)

// The sorted list into the output work file, rostrim.tmp.
void RewriteMemberFile(RunState& run);

// ---- the replacement and its record (replacement.cpp)

// True when a record names the member file: an earlier run's replacement of it was
// cut off, and the member file may be missing for that reason.
bool RecordNamesMemberFile(RunState& run);
// An earlier run's record, read before any work file is deleted: a replacement
// that is plainly done or undone leaves nothing to do, one cut off between its
// renames with nothing changed since is finished, and any other stops the run with
// a line that names the files and what to do.
void FinishCutOffReplacement(RunState& run);
// False when the member file changed since the scan opened it: the run starts over
// from the scan. Stops the run when that happened too often, or when a name of the
// replacement does not hold the file this run expects there.
bool ReplaceMemberFile(RunState& run);

// The list optimizer's steps, from the start of the process to its end, on the host
// that main chose, sorting in `sortMemory` bytes (the program's kSortMemory).
[[noreturn]] void RunRostrim(host::Process& process, host::FileServices& hostFiles, int argc, char** argv,
                             size_t sortMemory);

}  // namespace rost::rostrim
