// The list optimizer's stages, by the file that holds them, and the data they hand
// on; RunRostrim (rostrim.cpp) runs them from the command line to the replaced file.
#pragma once

#include <cstddef>
#include <string_view>

#include "files.h"
#include "sorter.h"
#include "text.h"

namespace rost::rostrim {

// The work files' names on the member file's drive.
struct WorkFileNames {
  Text index = "rostrim.ndx";   // the sort index
  Text work = "rostrim.tmp";    // the output work file, the rewritten list
  Text lock = "rostrim.lck";
  Text record = "rostrim.rpl";  // the record of a replacement under way
};

// The run settings, from the command tail; only read afterwards.
struct RunSettings {
  Text memberFile;   // as typed
  Text includeFile;  // empty when absent
  bool removeRepeats = false;
  Text backupFile;
  WorkFileNames workFiles;
  // No file stood under the member file's name when the command line was read: an
  // earlier run's replacement of it may have been cut off between its renames.
  bool memberMissing = false;
};

// The names the checks looked up, by the entries they found: from here on none of
// them is looked up again by its DOS name. The include file's is entry-less when
// there is none.
struct CheckedNames {
  ExactName member, include, backup;
};

// The work files' names by their own lower-case spelling, the lock's before it was
// taken and the others' once it was held: the checks of the input files, the lock,
// the earlier run's record, the stale work files and the files made later all go
// by these, never by a case-blind lookup. The sort index's is entry-less until the
// lock is held.
struct HeldWorkFiles {
  ExactName lock, index, work, record;
};

// The member file and its backup, by the entries the run checked: the member
// file's name spelled as stored. The backup's is the new backup's once the
// replacement has deleted the old one.
struct ListNames {
  ExactName member, backup;
};

// The scan holds at most this much of the header block; the rest waits in the
// sort index, so that a header block of any size (a closed list whose every line
// comes before the line CLOSED, or none is) takes no more memory.
constexpr size_t kHeaderMemory = 64 * 1024;
static_assert(kHeaderMemory >= kMaxTextLength + 2, "a header line and its line end fit");

// What a scan found, for the rewrite and the replacement.
struct ScanResult {
  Text headerBlock;  // its last lines; the ones before are set aside in the sort index
  bool plusMode = false;
  // The member file as the scan's open file showed it before the first byte was
  // read: the replacement compares what stands under the names with it, and the
  // rewritten file takes its rights from it.
  FileIdentity memberIdentity;
  // Held open from its creation in the scan to the end of the replacement; the
  // sorter writes and reads it.
  File index;
};

constexpr std::string_view kLinkMessage = "* Error: The member file is a symbolic link; give the name of the file itself.";

// ---- the command line and the input files (settings.cpp)

// Banner, usage screen, and the run settings from the command tail, checked.
RunSettings ReadCommandLine(Disk& disk);
// The input files checked and their names looked up, before the lock is taken,
// and the directories of the input files and of the work files held from now on
// (HoldDirectoryOf). A missing member file is refused unless `memberAwaited`.
CheckedNames CheckInputFiles(Disk& disk, const RunSettings& settings, bool memberAwaited);
// The member file by the entry the run works on from here, its name spelled as
// stored: the one the checks found, or the one that the earlier run's replacement,
// finished now, put under the name when `memberAwaited`.
ExactName FindMemberFile(Disk& disk, const RunSettings& settings, const ExactName& checked,
                         bool memberAwaited);

// ---- the work files and the lock (work_files.cpp)

// The work files' names on the drive of `memberFile`.
WorkFileNames NameWorkFiles(Disk& disk, std::string_view memberFile);
// The lock taken, and the work files looked up while it is held; neither input
// file may be a work file.
HeldWorkFiles TakeWorkFilesLock(Disk& disk, const WorkFileNames& names, const CheckedNames& inputs);
// What an earlier run left: the sort index and the output work file, and the
// leftovers beside every name the run makes or replaces. Only once a cut-off
// replacement is finished, since rostrim.tmp may be the only copy of a sorted list.
void DeleteStaleWorkFiles(Disk& disk, const HeldWorkFiles& held, const ExactName& member, const Text& backupFile);
// Removes a work file left by an earlier run (DeleteWorkFile), or ends the run with
// RefuseWorkName when the entry under its name is another user's.
void DeleteStaleWorkFile(Disk& disk, const HeldWorkFiles& held, const ExactName& name);
// Ends the run when another user's entry stands under a work file's name or the
// lock file's name and the run may not remove it (a sticky directory): before the
// member file is touched, with the run's own sort index gone and the entry named.
[[noreturn]] void RefuseWorkName(Disk& disk, const HeldWorkFiles& held, const Text& name);

// ---- the scan (scan.cpp)

// Every line of the member file, then of the include file, into the header block,
// a key handed to `sorter` or nothing, read through one open file of `member` and
// one of `include` for each pass; the sorter's keys go to a sort index made anew
// under `held.index`.
ScanResult ScanInputFiles(Disk& disk, const RunSettings& settings, const ExactName& member,
                          const ExactName& include, const HeldWorkFiles& held, Sorter& sorter);

// ---- the rewrite (rewrite.cpp)

// The header block, then the sorted list from `sorter`, into the output work file
// rostrim.tmp, made now under `held.work` and given the member file's rights;
// returned open, its bytes handed to the host (the replacement puts them on stable
// storage).
File WriteWorkFile(Disk& disk, const RunSettings& settings, const HeldWorkFiles& held, const ScanResult& scan,
                   Sorter& sorter);

// ---- the replacement and its record (replacement.cpp)

// True when a record names the member file: an earlier run's replacement of it was
// cut off, and the member file may be missing for that reason.
bool RecordNamesMemberFile(Disk& disk, const RunSettings& settings);
// An earlier run's record, read before any work file is deleted: a replacement
// that is plainly done or undone leaves nothing to do, one cut off between its
// renames with nothing changed since is finished, and any other stops the run with
// a line that names the files and what to do.
void FinishCutOffReplacement(Disk& disk, const RunSettings& settings, const HeldWorkFiles& held);
// The rewritten list `written` under the member file's name, the old one under the
// backup name. MemberChanged when the member file changed since the scan opened
// it: the member file is as the list server left it, and this scan's work files
// and record are gone. Stops the run when a name of the replacement does not hold
// the file this run expects there.
enum class Replacement { Done, MemberChanged };
Replacement ReplaceMemberFile(Disk& disk, const RunSettings& settings, const HeldWorkFiles& held, ListNames& list,
                              const ScanResult& scan, File written);

// The list optimizer's steps, from the start of the process to its end, on the host
// that main chose, sorting in `sortMemory` bytes (the program's kSortMemory).
[[noreturn]] void RunRostrim(host::Process& process, host::FileServices& hostFiles, int argc, char** argv,
                             size_t sortMemory);

}  // namespace rost::rostrim
