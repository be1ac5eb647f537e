// The replacement, in which the member file is first touched: the record of it,
// written and put on stable storage before the member file leaves its name and
// removed once the replacement is done or undone, then the two renames. Around each
// rename the names are looked at, never followed, and must hold the files this run
// holds or found: the member file as the scan read it, and the output work file
// this run wrote. A run cut off in between (stopped with an error, or killed)
// leaves the record, and the next run over the same work files reads it before it
// deletes any work file: the rewritten list under rostrim.tmp and the old one
// under the backup name are never taken for stale work files while a replacement
// is unfinished.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "exact_names.h"
#include "files.h"
#include "identity_rules.h"
#include "rostrim.h"
#include "text.h"

namespace rost::rostrim {

namespace {

constexpr std::string_view kRecordTitle = "ROSTRIM REPLACEMENT";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The facts of a file that the record keeps, as one line of numbers.
Text IdentityLine(const FileIdentity& identity) {
  char line[128];
  std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRIu32, identity.device,
                identity.inode, identity.size, identity.modified, identity.mode);
  return line;
}

bool ParseIdentity(const Text& line, FileIdentity& identity) {
  identity = FileIdentity();
  identity.type = EntryType::File;
  return std::sscanf(line.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %" SCNu32, &identity.device,
                     &identity.inode, &identity.size, &identity.modified, &identity.mode) == 5;
}

// Names go into the record as hexadecimal digits: no byte of a name, a line end
// least of all, can make the record say something else.
Text HexText(const Text& bytes) {
  Text hex;
  for (unsigned char c : bytes) hex += {kHexDigits[c >> 4], kHexDigits[c & 15]};
  return hex;
}

bool ParseHex(const Text& hex, Text& bytes) {
  bytes.clear();
  if (hex.empty() || hex.size() % 2 != 0) return false;
  for (size_t k = 0; k < hex.size(); k += 2) {
    size_t high = kHexDigits.find(hex[k]), low = kHexDigits.find(hex[k + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

struct Record {
  Text member, backup, work;
  FileIdentity old, written;
};

// What stands under the record's name when a run begins: nothing, something that
// is no whole record (a run killed while it wrote one had not yet renamed anything,
// since the first rename waits until the record is on disk), or a record. One is
// trusted when its open file shows that the superuser or the run's own user made
// it, whatever stands under another spelling of the name or of the lock's.
struct EarlierRecord {
  bool exists = false, whole = false, trusted = false;
  Record record;
  ExactName name;  // the entry read, which is the one removed; entry-less when none exists
};

// Read through the entry found now, which is the one removed afterwards. A record
// of an older release has no line for the work file's spelling: it is the name.
EarlierRecord ReadEarlierRecord(Disk& disk, const WorkFileNames& names, const ExactName& name) {
  EarlierRecord earlier;
  FileIdentity under = IdentityUnder(disk, name);
  earlier.exists = under.type != EntryType::Missing;
  if (earlier.exists) earlier.name = name;
  // A link, a fifo or a directory is never opened.
  if (under.type != EntryType::File) return earlier;
  File file = OpenFile(disk, earlier.name);
  FileIdentity made = IdentityOf(file);
  earlier.trusted = made.owner == 0 || made.owner == RunUser(disk);
  std::vector<Text> lines;
  while (!AtEndOfFile(file) && lines.size() < 7) lines.push_back(ReadLine(file));
  CloseFile(file);
  Record& record = earlier.record;
  record.work = names.work;
  earlier.whole = (lines.size() == 5 || lines.size() == 6) && lines[0] == kRecordTitle &&
                  ParseHex(lines[1], record.member) && ParseHex(lines[2], record.backup) &&
                  ParseIdentity(lines[3], record.old) && ParseIdentity(lines[4], record.written) &&
                  (lines.size() == 5 || ParseHex(lines[5], record.work));
  return earlier;
}

// True when two files hold the same bytes, read through files opened once.
bool SameBytes(Disk& disk, const ExactName& left, const ExactName& right) {
  File a = OpenFile(disk, left);
  File b = OpenFile(disk, right);
  bool same = true;
  for (;;) {
    std::string_view x = InputAhead(a), y = InputAhead(b);
    size_t count = std::min(x.size(), y.size());
    // One file has ended, or the bytes differ where neither has: the same only if both have ended.
    if (count == 0 || x.substr(0, count) != y.substr(0, count)) {
      same = x.empty() && y.empty();
      break;
    }
    TakeInput(a, count);
    TakeInput(b, count);
  }
  CloseFile(a);
  CloseFile(b);
  return same;
}

// Another user's replacement that was cut off between its renames: the sorted list
// it names is under rostrim.tmp, its only copy. It stays for that user's next run,
// which finishes it; removing it as a stale work file would leave their list in its
// backup alone. Anything else of another user's under the name goes as a stale
// work file.
[[noreturn]] void RefuseOtherUsersReplacement(const WorkFileNames& names, const Record& record) {
  Refuse(Concat({"* Error: ", names.record, " is the record of another user's replacement of ", record.member,
                 ", which was cut off; only a run of theirs may finish it."}));
}

bool OtherUsersCutOff(Disk& disk, const WorkFileNames& names, const Record& record) {
  return SamePlace(PlaceOf(disk, record.work), PlaceOf(disk, names.work)) &&
         SameInodeUnchanged(IdentityUnder(disk, ExactStoredName(disk, record.work)), record.written);
}

// The files that one replacement swaps, as the names around its renames must hold
// them: the member file as the scan read it, and the output work file this run
// wrote, by the entry it made.
struct SwappedFiles {
  FileIdentity scanned, written;
  ExactName work;
};

// Written and on stable storage before the member file leaves its name, and left
// open: until the first rename has taken effect, a fatal error removes it. The
// rewritten file `written` goes to stable storage with it: both must be there before
// the old member file leaves its name, and the host then writes them out in one go.
File WriteReplacementRecord(Disk& disk, const HeldWorkFiles& held, const ListNames& list, const SwappedFiles& files,
                            File& written) {
  // Made only now, as the output work file is: an entry planted under the name
  // meanwhile is put aside, and the next run reads this record.
  File record = CreateNewFile(disk, held.record, OpenMode::Output);
  if (!IsOpen(record)) {
    PrintLineEnd();
    RefuseWorkName(disk, held, held.record.name);
  }
  const ExactName name = ExactNameOf(record);
  // Every name as its entry is spelled: the next run looks for exactly these.
  for (const Text& line : {Text(kRecordTitle), HexText(StoredName(list.member)), HexText(StoredName(list.backup)),
                           IdentityLine(files.scanned), IdentityLine(files.written), HexText(StoredName(files.work))}) {
    WriteText(record, line);
    WriteLineEnd(record);
  }
  WriteBackFile(record);
  CommitFile(written);
  CommitFile(record);
  CommitDirectoryOf(disk, name);
  return record;
}

// Once the replacement is done, or undone; nothing for an entry-less name.
void RemoveReplacementRecord(Disk& disk, const HeldWorkFiles& held, const ExactName& record) {
  if (record.entry) DeleteStaleWorkFile(disk, held, record);
}

// Another user's link under the backup name is never followed, not even to see
// whether it leads to a file: it goes as a link (one that this run may not remove
// stays, and the rename onto the backup name then fails with error 58). Every other
// old backup is deleted as any file is, where the command line found it. Once it is
// gone the new backup takes the name as spelled. The backup's name from then on.
ExactName DeleteOldBackup(Disk& disk, const ExactName& backup, const Text& backupFile) {
  FileIdentity old = IdentityUnder(disk, backup);
  if (old.type == EntryType::Link && LeadsThroughForeignLink(disk, backup))
    (void)DeleteWorkFile(disk, backup);
  else if (old.type != EntryType::Missing)
    DeleteOrdinaryFile(disk, backup);
  if (IdentityUnder(disk, backup).type == EntryType::Missing) return ExactStoredName(disk, backupFile);
  return backup;
}

constexpr std::string_view kMemberAsItWas = "the member file is as it was.";

// A name of the replacement that does not hold what this run put or found there
// was changed by another process: the run stops and says where the lists are.
[[noreturn]] void StopReplacement(const Text& name, std::string_view where) {
  PrintLineEnd();
  Refuse(Concat({"* Error: ", name, " was changed by another process during the replacement; ", where}));
}

// Between the renames the backup name holds the old member file, unchanged, the
// member file's name is free and rostrim.tmp is the file this run wrote. False when
// the old member file changed: it is back under its name.
bool CheckBetweenRenames(Disk& disk, const RunSettings& settings, const ListNames& list, const SwappedFiles& files) {
  const Text where =
      Concat({"the old member file is ", settings.backupFile, ", the sorted one ", settings.workFiles.work, "."});
  FileIdentity old = IdentityUnder(disk, list.backup);
  if (!SameInodeOrMovedCopy(old, files.scanned)) StopReplacement(settings.backupFile, where);
  if (!SameInodeUnchangedOrMovedCopy(old, files.scanned)) {
    RenameFile(disk, list.backup, list.member);
    return false;
  }
  // A list server that appends to the member file by name makes it anew now, under
  // its own spelling of the name: the spelling the file was found under here, and
  // any other after the renames (CheckAfterRenames), where the sorted list is
  // already in place.
  if (IdentityUnder(disk, list.member).type != EntryType::Missing) StopReplacement(list.member.name, where);
  if (!SameInode(IdentityUnder(disk, files.work), files.written)) {
    RenameFile(disk, list.backup, list.member);
    StopReplacement(settings.workFiles.work, kMemberAsItWas);
  }
  return true;
}

// After the renames the member file's name holds the file this run wrote and the
// backup name the old member file, unchanged. False when an append reached the old
// member file while its names changed: it takes its name back, and the sorted one
// is rostrim.tmp again. True also when another run (of another user, from other
// work files) has replaced the list again since: the backup holds this run's
// rewritten file, and the member file that run's.
bool CheckAfterRenames(Disk& disk, const RunSettings& settings, const ListNames& list, const SwappedFiles& files) {
  if (!SameInodeOrMovedCopy(IdentityUnder(disk, list.member), files.written)) {
    if (SameInodeUnchangedOrMovedCopy(IdentityUnder(disk, list.backup), files.written)) return true;
    StopReplacement(list.member.name, Concat({"the old member file is ", settings.backupFile, "."}));
  }
  FileIdentity old = IdentityUnder(disk, list.backup);
  if (!SameInodeOrMovedCopy(old, files.scanned))
    StopReplacement(settings.backupFile, Concat({"the sorted member file is ", list.member.name, "."}));
  if (SameInodeUnchangedOrMovedCopy(old, files.scanned)) {
    // While the name was free between the renames, the list server may have made
    // the member file anew under another spelling of it: those lines stand beside
    // the list, and no later lookup of the name would find them.
    if (HasOtherSpelling(disk, list.member))
      StopReplacement(list.member.name,
                      Concat({"the sorted member file is ", list.member.name, ", the old one ", settings.backupFile,
                              ", and another spelling of its name holds what the list server wrote meanwhile: put "
                              "those lines into ",
                              list.member.name, " by hand."}));
    return true;
  }
  // The old member file takes its name back, and the rewritten one goes back to
  // rostrim.tmp, to be deleted. Unless the list server wrote to the rewritten one by
  // name meanwhile: then it takes the member file's name again, with those lines,
  // and the old one stays the backup, with the lines written to it through a file
  // held open. Every line is in one of them, and no file is deleted.
  RenameToSpelling(disk, list.member, files.work);
  if (!SameInodeUnchangedOrMovedCopy(IdentityUnder(disk, files.work), files.written)) {
    RenameFile(disk, files.work, list.member);
    PrintLineEnd();
    Refuse(Concat({"* Error: The list server wrote to both files during the replacement: ", list.member.name,
                   " is the sorted member file with the lines written to it by name, ", settings.backupFile,
                   " the old one with the lines written to it through an open file; put those into ",
                   list.member.name, " by hand, then delete ", settings.workFiles.record, "."}));
  }
  RenameFile(disk, list.backup, list.member);
  return false;
}

// The member file changed after the scan had opened it: this scan's work files go,
// and the record if one was written, so that the run may start over from the scan.
// The member file stays as the list server left it.
Replacement MemberChanged(Disk& disk, const HeldWorkFiles& held, const ExactName& index, const ExactName& work,
                          const ExactName& record) {
  PrintLine(", Changed.");
  CloseAllFiles(disk);
  // Given the member file's rights, the output work file may be read-only now; work
  // files go whatever their rights.
  DeleteStaleWorkFile(disk, held, index);
  DeleteStaleWorkFile(disk, held, work);
  // Undone, or never begun: the old member file is under its name.
  RemoveReplacementRecord(disk, held, record);
  return Replacement::MemberChanged;
}

}  // namespace

bool RecordNamesMemberFile(Disk& disk, const RunSettings& settings) {
  EarlierRecord earlier = ReadEarlierRecord(disk, settings.workFiles, ExactStoredName(disk, settings.workFiles.record));
  return earlier.whole &&
         SamePlace(PlaceOf(disk, earlier.record.member), PlaceOf(disk, settings.memberFile));
}

void FinishCutOffReplacement(Disk& disk, const RunSettings& settings, const HeldWorkFiles& held) {
  const WorkFileNames& names = settings.workFiles;
  EarlierRecord earlier = ReadEarlierRecord(disk, names, held.record);
  auto removeRecord = [&] { RemoveReplacementRecord(disk, held, earlier.name); };
  if (!earlier.exists) return;
  // Anything else under the name is a stale or planted work file.
  if (!earlier.whole) return removeRecord();
  const Record& record = earlier.record;
  if (!earlier.trusted) {
    if (OtherUsersCutOff(disk, names, record)) RefuseOtherUsersReplacement(names, record);
    return removeRecord();
  }
  if (!SamePlace(PlaceOf(disk, record.member), PlaceOf(disk, settings.memberFile)))
    Refuse(Concat({"* Error: An earlier run's replacement of ", record.member, " was cut off; run ROSTRIM over ",
                   record.member, " first."}));
  // The files by the spellings the record names, whoever owns them by now: the
  // rewritten file took the member file's owner.
  ExactName memberName = ExactStoredName(disk, record.member);
  ExactName backupName = ExactStoredName(disk, record.backup);
  ExactName sortedName = ExactStoredName(disk, record.work);
  FileIdentity member = IdentityUnder(disk, memberName);
  FileIdentity backup = IdentityUnder(disk, backupName);
  FileIdentity sorted = IdentityUnder(disk, sortedName);
  // rostrim.tmp holds nothing but what the run wrote, and the backup name nothing
  // but the old member file as the run read it: deleting either loses no line.
  bool sortedKnown = sorted.type == EntryType::Missing || SameInodeUnchangedOrMovedCopy(sorted, record.written);
  bool backupKnown = backup.type == EntryType::Missing || SameInodeUnchangedOrMovedCopy(backup, record.old);
  // Not begun, or undone: the old member file is under its name.
  if (SameInodeOrMovedCopy(member, record.old) && sortedKnown) return removeRecord();
  // Done: the rewritten file is under the member file's name.
  if (SameInodeOrMovedCopy(member, record.written) && backupKnown) return removeRecord();
  // Done, and the list replaced again since by a run from other work files: the
  // rewritten file is the backup of that run's.
  if (sorted.type == EntryType::Missing && SameInodeUnchangedOrMovedCopy(backup, record.written))
    return removeRecord();
  // Cut off between the renames, nothing changed since: the second rename is made
  // now. The sorted file never moved: it must be the very file the run wrote. The
  // member file's name is free in every letter case.
  if (NameIsFree(disk, memberName) && SameInodeUnchangedOrMovedCopy(backup, record.old) &&
      SameInodeUnchanged(sorted, record.written)) {
    RenameFile(disk, sortedName, memberName);
    CommitDirectoryOf(disk, memberName);
    if (!SameInodeUnchangedOrMovedCopy(IdentityUnder(disk, memberName), record.written))
      Refuse(Concat({"* Error: ", record.member, " was changed by another process during the replacement; the old "
                     "member file is ", record.backup, "."}));
    PrintLine(Concat({"* Finished the replacement of ", record.member, " that an earlier run began."}));
    return removeRecord();
  }
  // Finished by hand: the rewritten list moved back under the member file's name.
  if (member.type == EntryType::File && sorted.type == EntryType::Missing && backupKnown &&
      member.size == record.written.size)
    return removeRecord();
  // Undone by hand: the old member file copied back under its name, byte for byte.
  if (member.type == EntryType::File && SameInodeUnchangedOrMovedCopy(backup, record.old) && sortedKnown &&
      member.size == backup.size && SameBytes(disk, memberName, backupName))
    return removeRecord();
  Refuse(Concat({"* Error: An earlier run's replacement of ", record.member,
                 " was cut off and its files have changed since: the old member file is ", record.backup,
                 ", the sorted one ", names.work, "; put every line of them back into ", record.member,
                 " by hand, then delete ", names.record, "."}));
}

Replacement ReplaceMemberFile(Disk& disk, const RunSettings& settings, const HeldWorkFiles& held, ListNames& list,
                              const ScanResult& scan, File written) {
  const WorkFileNames& names = settings.workFiles;
  const FileIdentity writtenIdentity = IdentityOf(written);
  File index = scan.index;
  const ExactName indexName = ExactNameOf(index);
  const SwappedFiles files{scan.memberIdentity, writtenIdentity, ExactNameOf(written)};
  auto memberChanged = [&](const ExactName& record) {
    return MemberChanged(disk, held, indexName, files.work, record);
  };
  if (!SameInodeUntouched(IdentityUnder(disk, list.member), files.scanned)) return memberChanged(ExactName());
  if (!SameInode(IdentityUnder(disk, files.work), files.written)) StopReplacement(names.work, kMemberAsItWas);
  list.backup = DeleteOldBackup(disk, list.backup, settings.backupFile);
  // The next run must know where the lists are if this one is cut off from the
  // first rename on; from then on rostrim.tmp may be the only copy of the sorted
  // list. Until then a fatal error removes both, since the member file is as it was.
  File record = WriteReplacementRecord(disk, held, list, files, written);
  const ExactName recordName = ExactNameOf(record);
  // The old backup went a moment ago; a spelling of its name made since would as
  // well be made a moment later, beside the backup. Asking about every spelling
  // here would cost a run of a small list beside thousands of others a fifth of
  // its time.
  RenameToSpelling(disk, list.member, list.backup);
  KeepFile(written);
  KeepFile(record);
  CloseFile(record);
  if (!CheckBetweenRenames(disk, settings, list, files)) return memberChanged(recordName);
  // Another spelling of the member file's name, which the list server may have made
  // since the first rename, is looked for once, after the renames.
  RenameToSpelling(disk, files.work, list.member);
  if (!CheckAfterRenames(disk, settings, list, files)) return memberChanged(recordName);
  CommitDirectoryOf(disk, list.member);
  // With the work files beside the list both renames were in that one directory,
  // which the flush just put on stable storage.
  if (!InOneDirectory(disk, files.work, list.member)) CommitDirectoryOf(disk, files.work);
  RemoveReplacementRecord(disk, held, recordName);
  CloseFile(written);
  CloseFile(index);
  // rostrim.tmp has become the member file: what stands under its name now is no
  // work file of this run's, and no reason to fail a run that is done.
  (void)DeleteWorkFile(disk, indexName);
  return Replacement::Done;
}

}  // namespace rost::rostrim
