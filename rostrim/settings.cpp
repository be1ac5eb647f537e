// The front door: banner, usage screen, the command tail split into the run
// settings and the backup and work-file names, then in order the lock taken (the
// work files), a cut-off replacement finished or refused (the replacement), and
// stale work files and the run's own leftovers removed (the work files). No
// refusal here touches the member file.
#include <algorithm>

#include "dospath.h"
#include "exact_names.h"
#include "files.h"
#include "rostrim.h"
#include "text.h"
#include "version.h"

namespace rost::rostrim {

namespace {

constexpr std::string_view kBanner = "Tamsek's ORVA List Server Optimizer version ";
constexpr std::string_view kSwitch = "/ND";

[[noreturn]] void ShowUsage() {
  PrintLine("ROSTRIM is the property of Tamsek; all rights reserved.");
  PrintLine("");
  PrintLine("Syntax:");
  PrintLine("  ROSTRIM [/ND] <listname.lst> [<include.lst>]");
  PrintLine("   /ND = Remove duplicate entries");
  EndProgram(0);
}

// A link of another user in the path could lead the run to any file of the drive
// (also after a check of the path by whoever wrote the batch line): it is never
// followed, and the run says so rather than that the file is missing.
void CheckFileExists(const Text& name, const NameFacts& facts) {
  if (facts.foreignLink)
    Refuse(Concat({"* Error: \"", name, "\" leads through a symbolic link of another user, which is not followed."}));
  if (!facts.ordinaryFile) Refuse(Concat({"*Error: File not found \"", name, "\""}));
}

// A member file that is missing because an earlier run's replacement was cut off
// between its renames is looked for once that replacement is finished: true then.
bool MemberAwaitsReplacement(RunState& run, const NameFacts& member) {
  if (!member.ordinaryFile && !member.foreignLink && RecordNamesMemberFile(run)) return true;
  CheckFileExists(run.memberFile, member);
  return false;
}

// "/" separates the components of a host path as "\" does, so a "/ND" may begin a
// component (C:/LISTS/NDA.LST, lists/nda.lst) instead of being the switch. It is
// the switch unless a "/" stands before it in its blank-separated word, or the word
// holds more than the switch and names an existing file.
bool IsSwitchAt(RunState& run, std::string_view tail, size_t at) {
  std::string_view before = tail.substr(0, at);
  size_t blankBefore = before.rfind(kBlank);
  size_t first = blankBefore == std::string_view::npos ? 0 : blankBefore + 1;  // the word around it
  size_t end = std::min(tail.find(kBlank, at + kSwitch.size()), tail.size());
  if (before.substr(first).find('/') != std::string_view::npos) return false;
  std::string_view word = tail.substr(first, end - first);
  return word.size() == kSwitch.size() || FindFile(run.disk, word).empty();
}

// The position of the first "/ND" (any letter case) that is the switch, or npos.
size_t SwitchPosition(RunState& run, const Text& tail) {
  Text upper = UpperCase(tail);
  for (size_t at = upper.find(kSwitch); at != Text::npos; at = upper.find(kSwitch, at + 1))
    if (IsSwitchAt(run, tail, at)) return at;
  return Text::npos;
}

}  // namespace

void ReadCommandLine(RunState& run) {
  Text tail = CommandTail();
  // The version's first line names the program, before any banner.
  if (UsualFlagOf(tail) == UsualFlag::Version) ShowVersion("rostrim");
  PrintLineEnd();
  PrintLine(Concat({kBanner, kVersion}));

  if (tail.empty() || tail.find('?') != Text::npos || UsualFlagOf(tail) == UsualFlag::Help) ShowUsage();

  size_t nd = SwitchPosition(run, tail);
  if (nd != Text::npos) {
    run.removeRepeats = true;
    tail.erase(nd, kSwitch.size());
  }
  tail = TrimBoth(tail);

  size_t blank = tail.find(kBlank);
  run.memberFile = tail.substr(0, blank);
  if (blank != Text::npos) run.includeFile = TrimLeading(std::string_view(tail).substr(blank));
  if (run.includeFile.find(kBlank) != Text::npos) Refuse("* Error: Include filename may not contain spaces.");
  // The replacement renames what stands under the member file's name: a link there
  // would be renamed, not the file it leads to and that the scan read. Whoever made
  // it, the link is never followed to see whether it leads to a file.
  NameFacts memberFacts = FactsOf(run.disk, run.memberFile);
  if (memberFacts.link) Refuse(kLinkMessage);
  NameWorkFiles(run);
  bool awaitsReplacement = MemberAwaitsReplacement(run, memberFacts);
  if (!run.includeFile.empty()) CheckFileExists(run.includeFile, FactsOf(run.disk, run.includeFile));

  run.backupFile = BackupNameOf(run.memberFile);
  // The run stays in the directories it found now, whatever becomes of their paths
  // while it works, also when it starts over.
  HoldDirectoryOf(run.disk, run.memberFile);
  if (!run.includeFile.empty()) HoldDirectoryOf(run.disk, run.includeFile);
  HoldDirectoryOf(run.disk, run.indexFile);
  // The replacement could never rename a member file of so long a name; the scan
  // would open it cut to fewer characters, that is another file, or create one.
  if (run.memberFile.size() > kMaxRenameLength || run.backupFile.size() > kMaxRenameLength)
    FatalError(Error::kBadFileName, Concat({"RenameFile ", run.memberFile, " to ", run.backupFile}));
  // The replacement moves the member file to its backup name, then the work file to
  // the member file's name: neither may be the member file itself. The backup's name
  // is looked up here once; the rename onto it asks again whether it is free.
  ExactName member = ExactNameOf(run.disk, run.memberFile);
  ExactName include = run.includeFile.empty() ? ExactName() : ExactNameOf(run.disk, run.includeFile);
  // A list the run could sort but never put in place is said so before the sort.
  CheckMayReplace(run.disk, member);
  run.backupName = ExactNameOf(run.disk, run.backupFile);
  if (UpperCase(run.backupFile) == UpperCase(run.memberFile) || SameFile(run.disk, run.backupName, member))
    Refuse("* Error: The member file would be its own backup.");
  TakeWorkFilesLock(run, member, include);

  // Before any work file goes: rostrim.tmp may be the only copy of a sorted list.
  FinishCutOffReplacement(run);
  // Checked: from here on the member file is this entry, whatever comes under
  // another spelling of its name. One that was missing is looked up again now that
  // the earlier replacement is finished; nothing else renames onto a name in use.
  if (awaitsReplacement) {
    CheckFileExists(run.memberFile, FactsOf(run.disk, run.memberFile));
    member = ExactNameOf(run.disk, run.memberFile);
  }
  run.memberName = member;
  run.memberStoredName = run.memberName.name = StoredName(run.memberName);
  DeleteStaleWorkFiles(run);

  PrintLine(Concat({"* Reading input file: ", VisibleText(run.memberFile)}));
}

}  // namespace rost::rostrim
