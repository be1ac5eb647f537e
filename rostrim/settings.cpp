// The front door: banner, usage screen, the command tail split into the run
// settings and the backup and work-file names; then the checks of the input files
// and the names they look up, and the member file as found once an earlier run's
// cut-off replacement is finished. No refusal here touches the member file.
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
[[noreturn]] void RefuseForeignLink(const Text& name) {
  Refuse(Concat({"* Error: \"", name, "\" leads through a symbolic link of another user, which is not followed."}));
}

[[noreturn]] void RefuseMissing(const Text& name) { Refuse(Concat({"*Error: File not found \"", name, "\""})); }

void CheckFileExists(const Text& name, const NameFacts& facts) {
  if (facts.foreignLink) RefuseForeignLink(name);
  if (!facts.ordinaryFile) RefuseMissing(name);
}

// "/" separates the components of a host path as "\" does, so a "/ND" may begin a
// component (C:/LISTS/NDA.LST, lists/nda.lst) instead of being the switch. It is
// the switch unless a "/" stands before it in its blank-separated word, or the word
// holds more than the switch and names an existing file.
bool IsSwitchAt(Disk& disk, std::string_view tail, size_t at) {
  std::string_view before = tail.substr(0, at);
  size_t blankBefore = before.rfind(kBlank);
  size_t first = blankBefore == std::string_view::npos ? 0 : blankBefore + 1;  // the word around it
  size_t end = std::min(tail.find(kBlank, at + kSwitch.size()), tail.size());
  if (before.substr(first).find('/') != std::string_view::npos) return false;
  std::string_view word = tail.substr(first, end - first);
  return word.size() == kSwitch.size() || FindFile(disk, word).empty();
}

// The position of the first "/ND" (any letter case) that is the switch, or npos.
size_t SwitchPosition(Disk& disk, const Text& tail) {
  Text upper = UpperCase(tail);
  for (size_t at = upper.find(kSwitch); at != Text::npos; at = upper.find(kSwitch, at + 1))
    if (IsSwitchAt(disk, tail, at)) return at;
  return Text::npos;
}

}  // namespace

RunSettings ReadCommandLine(Disk& disk) {
  Text tail = CommandTail();
  // The version's first line names the program, before any banner.
  if (UsualFlagOf(tail) == UsualFlag::Version) ShowVersion("rostrim");
  PrintLineEnd();
  PrintLine(Concat({kBanner, kVersion}));

  if (tail.empty() || tail.find('?') != Text::npos || UsualFlagOf(tail) == UsualFlag::Help) ShowUsage();

  RunSettings settings;
  size_t nd = SwitchPosition(disk, tail);
  if (nd != Text::npos) {
    settings.removeRepeats = true;
    tail.erase(nd, kSwitch.size());
  }
  tail = TrimBoth(tail);

  size_t blank = tail.find(kBlank);
  settings.memberFile = tail.substr(0, blank);
  if (blank != Text::npos) settings.includeFile = TrimLeading(std::string_view(tail).substr(blank));
  if (settings.includeFile.find(kBlank) != Text::npos) Refuse("* Error: Include filename may not contain spaces.");
  // The replacement renames what stands under the member file's name: a link there
  // would be renamed, not the file it leads to and that the scan read. Whoever made
  // it, the link is never followed to see whether it leads to a file.
  NameFacts member = FactsOf(disk, settings.memberFile);
  if (member.link) Refuse(kLinkMessage);
  if (member.foreignLink) RefuseForeignLink(settings.memberFile);
  settings.memberMissing = !member.ordinaryFile;
  settings.workFiles = NameWorkFiles(disk, settings.memberFile);
  settings.backupFile = BackupNameOf(settings.memberFile);
  return settings;
}

CheckedNames CheckInputFiles(Disk& disk, const RunSettings& settings, bool memberAwaited) {
  const Text& memberFile = settings.memberFile;
  const Text& includeFile = settings.includeFile;
  if (settings.memberMissing && !memberAwaited) RefuseMissing(memberFile);
  if (!includeFile.empty()) CheckFileExists(includeFile, FactsOf(disk, includeFile));
  // The run stays in the directories it found now, whatever becomes of their paths
  // while it works, also when it starts over.
  HoldDirectoryOf(disk, memberFile);
  if (!includeFile.empty()) HoldDirectoryOf(disk, includeFile);
  HoldDirectoryOf(disk, settings.workFiles.index);
  // The replacement could never rename a member file of so long a name; the scan
  // would open it cut to fewer characters, that is another file, or create one.
  if (memberFile.size() > kMaxRenameLength || settings.backupFile.size() > kMaxRenameLength)
    FatalError(Error::kBadFileName, Concat({"RenameFile ", memberFile, " to ", settings.backupFile}));
  // The replacement moves the member file to its backup name, then the work file to
  // the member file's name: neither may be the member file itself. The backup's name
  // is looked up here once; the rename onto it asks again whether it is free.
  CheckedNames checked;
  checked.member = ExactNameOf(disk, memberFile);
  if (!includeFile.empty()) checked.include = ExactNameOf(disk, includeFile);
  // A list the run could sort but never put in place is said so before the sort.
  CheckMayReplace(disk, checked.member);
  checked.backup = ExactNameOf(disk, settings.backupFile);
  if (UpperCase(settings.backupFile) == UpperCase(memberFile) || SameFile(disk, checked.backup, checked.member))
    Refuse("* Error: The member file would be its own backup.");
  return checked;
}

ExactName FindMemberFile(Disk& disk, const RunSettings& settings, const ExactName& checked, bool memberAwaited) {
  // Checked: from here on the member file is this entry, whatever comes under
  // another spelling of its name. One that was missing is looked up again now that
  // the earlier replacement is finished; nothing else renames onto a name in use.
  ExactName member = checked;
  if (memberAwaited) {
    CheckFileExists(settings.memberFile, FactsOf(disk, settings.memberFile));
    member = ExactNameOf(disk, settings.memberFile);
  }
  member.name = StoredName(member);
  return member;
}

}  // namespace rost::rostrim
