// ROSTRIM, the list optimizer: tidies one member file of a list server.
#include "rostrim.h"

#include "files.h"
#include "text.h"

namespace rost::rostrim {

namespace {

constexpr int kMaxScans = 3;

// The member file changed after the scan had opened it: it is read again from the
// scan, in the directory the run found it in, up to kMaxScans times in all. A path
// that leads elsewhere by now is a change too, and the run goes no further; the
// member file stays as the list server left it.
void CheckMayScanAgain(Disk& disk, const RunSettings& settings, int scans) {
  if (scans >= kMaxScans || !StillLeadsToHeldDirectory(disk, settings.memberFile))
    Refuse("* Error: The member file changed while it was being sorted.");
}

}  // namespace

void RunRostrim(host::Process& process, host::FileServices& hostFiles, int argc, char** argv, size_t sortMemory) {
  StartProgram(process, hostFiles, argc, argv);
  Disk disk(hostFiles);
  // The sort's memory is one block of `sortMemory` bytes, whatever the list's length.
  Sorter sorter(sortMemory);
  const RunSettings settings = ReadCommandLine(disk);
  // A member file missing because an earlier run's replacement of it was cut off is
  // looked for once that replacement is finished.
  const bool memberAwaited = settings.memberMissing && RecordNamesMemberFile(disk, settings);
  const CheckedNames checked = CheckInputFiles(disk, settings, memberAwaited);
  const HeldWorkFiles held = TakeWorkFilesLock(disk, settings.workFiles, checked);
  // Before any work file goes: rostrim.tmp may be the only copy of a sorted list.
  FinishCutOffReplacement(disk, settings, held);
  ListNames list{FindMemberFile(disk, settings, checked.member, memberAwaited), checked.backup};
  DeleteStaleWorkFiles(disk, held, list.member, settings.backupFile);
  PrintLine(Concat({"* Reading input file: ", VisibleText(settings.memberFile)}));
  for (int scans = 1;; ++scans) {
    const ScanResult scan = ScanInputFiles(disk, settings, list.member, checked.include, held, sorter);
    PrintText(", Sorting");
    sorter.Sort();
    File written = WriteWorkFile(disk, settings, held, scan, sorter);
    if (ReplaceMemberFile(disk, settings, held, list, scan, written) == Replacement::Done) break;
    CheckMayScanAgain(disk, settings, scans);
  }
  PrintLine(", Done.");
  EndProgram(0);
}

}  // namespace rost::rostrim
