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
};

// Read through the entry found now, which is the one removed afterwards. A record
// of an older release has no line for the work file's spelling: it is the name.
EarlierRecord ReadEarlierRecord(RunState& run, const ExactName& name) {
  EarlierRecord earlier;
  run.recordName = name;
  FileIdentity under = IdentityUnder(run.disk, run.recordName);
  earlier.exists = under.type != EntryType::Missing;
  // Nothing to remove later: a record this run writes is known by its own entry.
  if (!earlier.exists) run.recordName = ExactName();
  // A link, a fifo or a directory is never opened.
  if (under.type != EntryType::File) return earlier;
  File file = OpenFile(run.disk, run.recordName);
  FileIdentity made = IdentityOf(file);
  earlier.trusted = made.owner == 0 || made.owner == RunUser(run.disk);
  std::vector<Text> lines;
  while (!AtEndOfFile(file) && lines.size() < 7) lines.push_back(ReadLine(file));
  CloseFile(file);
  Record& record = earlier.record;
  record.work = run.workFile;
  earlier.whole = (lines.size() == 5 || lines.size() == 6) && lines[0] == kRecordTitle &&
                  ParseHex(lines[1], record.member) && ParseHex(lines[2], record.backup) &&
                  ParseIdentity(lines[3], record.old) && ParseIdentity(lines[4], record.written) &&
                  (lines.size() == 5 || ParseHex(lines[5], record.work));
  return earlier;
}

// True when two files hold the same bytes, read through files opened once.
bool SameBytes(RunState& run, const ExactName& left, const ExactName& right) {
  File a = OpenFile(run.disk, left);
  File b = OpenFile(run.disk, right);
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
[[noreturn]] void RefuseOtherUsersReplacement(RunState& run, const Record& record) {
  Refuse(Concat({"* Error: ", run.recordFile, " is the record of another user's replacement of ", record.member,
                 ", which was cut off; only a run of theirs may finish it."}));
}

bool OtherUsersCutOff(RunState& run, const Record& record) {
  return SamePlace(PlaceOf(run.disk, record.work), PlaceOf(run.disk, run.workFile)) &&
         SameInodeUnchanged(IdentityUnder(run.disk, ExactStoredName(run.disk, record.work)), record.written);
}

// Written and on stable storage before the member file leaves its name, and left
// open: until the first rename has taken effect, a fatal error removes it. The
// rewritten file goes to stable storage with it: both must be there before the old
// member file leaves its name, and the host then writes them out in one go.
File WriteReplacementRecord(RunState& run, const FileIdentity& written) {
  // Made only now, as the output work file is: an entry planted under the name
  // meanwhile is put aside, and the next run reads this record.
  File record = CreateNewFile(run.disk, run.recordFound, OpenMode::Output);
  if (!IsOpen(record)) {
    PrintLineEnd();
    RefuseWorkName(run, run.recordFile);
  }
  run.recordName = ExactNameOf(record);
  // Every name as its entry is spelled: the next run looks for exactly these.
  for (const Text& line : {Text(kRecordTitle), HexText(StoredName(run.memberName)), HexText(StoredName(run.backupName)),
                           IdentityLine(run.memberIdentity), IdentityLine(written), HexText(StoredName(run.workName))}) {
    WriteText(record, line);
    WriteLineEnd(record);
  }
  WriteBackFile(record);
  CommitFile(run.work);
  CommitFile(record);
  CommitDirectoryOf(run.disk, run.recordName);
  return record;
}

// Once the replacement is done, or undone.
void RemoveReplacementRecord(RunState& run) {
  if (run.recordName.entry) DeleteStaleWorkFile(run, run.recordName);
  run.recordName = ExactName();
}

// Another user's link under the backup name is never followed, not even to see
// whether it leads to a file: it goes as a link (one that this run may not remove
// stays, and the rename onto the backup name then fails with error 58). Every other
// old backup is deleted as any file is, where the command line found it. Once it is
// gone the new backup takes the name as spelled.
void DeleteOldBackup(RunState& run) {
  FileIdentity old = IdentityUnder(run.disk, run.backupName);
  if (old.type == EntryType::Link && LeadsThroughForeignLink(run.disk, run.backupName))
    (void)DeleteWorkFile(run.disk, run.backupName);
  else if (old.type != EntryType::Missing)
    DeleteOrdinaryFile(run.disk, run.backupName);
  if (IdentityUnder(run.disk, run.backupName).type == EntryType::Missing)
    run.backupName = ExactStoredName(run.disk, run.backupFile);
}

constexpr int kMaxAttempts = 3;
constexpr std::string_view kChangedMessage = "* Error: The member file changed while it was being sorted.";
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
bool CheckBetweenRenames(RunState& run, const FileIdentity& written) {
  const Text where = Concat({"the old member file is ", run.backupFile, ", the sorted one ", run.workFile, "."});
  FileIdentity old = IdentityUnder(run.disk, run.backupName);
  if (!SameInodeOrMovedCopy(old, run.memberIdentity)) StopReplacement(run.backupFile, where);
  if (!SameInodeUnchangedOrMovedCopy(old, run.memberIdentity)) {
    RenameFile(run.disk, run.backupName, run.memberName);
    return false;
  }
  // A list server that appends to the member file by name makes it anew now, under
  // its own spelling of the name: the spelling the file was found under here, and
  // any other after the renames (CheckAfterRenames), where the sorted list is
  // already in place.
  if (IdentityUnder(run.disk, run.memberName).type != EntryType::Missing)
    StopReplacement(run.memberStoredName, where);
  if (!SameInode(IdentityUnder(run.disk, run.workName), written)) {
    RenameFile(run.disk, run.backupName, run.memberName);
    StopReplacement(run.workFile, kMemberAsItWas);
  }
  return true;
}

// After the renames the member file's name holds the file this run wrote and the
// backup name the old member file, unchanged. False when an append reached the old
// member file while its names changed: it takes its name back, and the sorted one
// is rostrim.tmp again. True also when another run (of another user, from other
// work files) has replaced the list again since: the backup holds this run's
// rewritten file, and the member file that run's.
bool CheckAfterRenames(RunState& run, const FileIdentity& written) {
  if (!SameInodeOrMovedCopy(IdentityUnder(run.disk, run.memberName), written)) {
    if (SameInodeUnchangedOrMovedCopy(IdentityUnder(run.disk, run.backupName), written)) return true;
    StopReplacement(run.memberStoredName, Concat({"the old member file is ", run.backupFile, "."}));
  }
  FileIdentity old = IdentityUnder(run.disk, run.backupName);
  if (!SameInodeOrMovedCopy(old, run.memberIdentity))
    StopReplacement(run.backupFile, Concat({"the sorted member file is ", run.memberStoredName, "."}));
  if (SameInodeUnchangedOrMovedCopy(old, run.memberIdentity)) {
    // While the name was free between the renames, the list server may have made
    // the member file anew under another spelling of it: those lines stand beside
    // the list, and no later lookup of the name would find them.
    if (HasOtherSpelling(run.disk, run.memberName))
      StopReplacement(run.memberStoredName,
                      Concat({"the sorted member file is ", run.memberStoredName, ", the old one ", run.backupFile,
                              ", and another spelling of its name holds what the list server wrote meanwhile: put "
                              "those lines into ",
                              run.memberStoredName, " by hand."}));
    return true;
  }
  // The old member file takes its name back, and the rewritten one goes back to
  // rostrim.tmp, to be deleted. Unless the list server wrote to the rewritten one by
  // name meanwhile: then it takes the member file's name again, with those lines,
  // and the old one stays the backup, with the lines written to it through a file
  // held open. Every line is in one of them, and no file is deleted.
  RenameToSpelling(run.disk, run.memberName, run.workName);
  if (!SameInodeUnchangedOrMovedCopy(IdentityUnder(run.disk, run.workName), written)) {
    RenameFile(run.disk, run.workName, run.memberName);
    PrintLineEnd();
    Refuse(Concat({"* Error: The list server wrote to both files during the replacement: ", run.memberStoredName,
                   " is the sorted member file with the lines written to it by name, ", run.backupFile,
                   " the old one with the lines written to it through an open file; put those into ",
                   run.memberStoredName, " by hand, then delete ", run.recordFile, "."}));
  }
  RenameFile(run.disk, run.backupName, run.memberName);
  return false;
}

// The member file changed after the scan had opened it. The work files go, and
// the run starts over from the scan, or stops once it has read the file
// kMaxAttempts times; the member file stays as the list server left it.
bool StartOver(RunState& run) {
  PrintLine(", Changed.");
  CloseAllFiles(run.disk);
  // Given the member file's rights, the output work file may be read-only now; work
  // files go whatever their rights.
  DeleteStaleWorkFile(run, run.indexName);
  DeleteStaleWorkFile(run, run.workName);
  // Undone, or never begun: the old member file is under its name.
  RemoveReplacementRecord(run);
  // The scan starts over in the member file's directory as the run found it; a path
  // that leads elsewhere by now is a change too, and the run goes no further.
  if (run.attempts >= kMaxAttempts || !StillLeadsToHeldDirectory(run.disk, run.memberFile)) Refuse(kChangedMessage);
  return false;
}

}  // namespace

bool RecordNamesMemberFile(RunState& run) {
  EarlierRecord earlier = ReadEarlierRecord(run, ExactStoredName(run.disk, run.recordFile));
  return earlier.whole &&
         SamePlace(PlaceOf(run.disk, earlier.record.member), PlaceOf(run.disk, run.memberFile));
}

void FinishCutOffReplacement(RunState& run) {
  EarlierRecord earlier = ReadEarlierRecord(run, run.recordFound);
  if (!earlier.exists) return;
  // Anything else under the name is a stale or planted work file.
  if (!earlier.whole) return RemoveReplacementRecord(run);
  const Record& record = earlier.record;
  if (!earlier.trusted) {
    if (OtherUsersCutOff(run, record)) RefuseOtherUsersReplacement(run, record);
    return RemoveReplacementRecord(run);
  }
  if (!SamePlace(PlaceOf(run.disk, record.member), PlaceOf(run.disk, run.memberFile)))
    Refuse(Concat({"* Error: An earlier run's replacement of ", record.member, " was cut off; run ROSTRIM over ",
                   record.member, " first."}));
  // The files by the spellings the record names, whoever owns them by now: the
  // rewritten file took the member file's owner.
  ExactName memberName = ExactStoredName(run.disk, record.member);
  ExactName backupName = ExactStoredName(run.disk, record.backup);
  ExactName sortedName = ExactStoredName(run.disk, record.work);
  FileIdentity member = IdentityUnder(run.disk, memberName);
  FileIdentity backup = IdentityUnder(run.disk, backupName);
  FileIdentity sorted = IdentityUnder(run.disk, sortedName);
  // rostrim.tmp holds nothing but what the run wrote, and the backup name nothing
  // but the old member file as the run read it: deleting either loses no line.
  bool sortedKnown = sorted.type == EntryType::Missing || SameInodeUnchangedOrMovedCopy(sorted, record.written);
  bool backupKnown = backup.type == EntryType::Missing || SameInodeUnchangedOrMovedCopy(backup, record.old);
  // Not begun, or undone: the old member file is under its name.
  if (SameInodeOrMovedCopy(member, record.old) && sortedKnown) return RemoveReplacementRecord(run);
  // Done: the rewritten file is under the member file's name.
  if (SameInodeOrMovedCopy(member, record.written) && backupKnown) return RemoveReplacementRecord(run);
  // Done, and the list replaced again since by a run from other work files: the
  // rewritten file is the backup of that run's.
  if (sorted.type == EntryType::Missing && SameInodeUnchangedOrMovedCopy(backup, record.written))
    return RemoveReplacementRecord(run);
  // Cut off between the renames, nothing changed since: the second rename is made
  // now. The sorted file never moved: it must be the very file the run wrote. The
  // member file's name is free in every letter case.
  if (NameIsFree(run.disk, memberName) && SameInodeUnchangedOrMovedCopy(backup, record.old) &&
      SameInodeUnchanged(sorted, record.written)) {
    RenameFile(run.disk, sortedName, memberName);
    CommitDirectoryOf(run.disk, memberName);
    if (!SameInodeUnchangedOrMovedCopy(IdentityUnder(run.disk, memberName), record.written))
      Refuse(Concat({"* Error: ", record.member, " was changed by another process during the replacement; the old "
                     "member file is ", record.backup, "."}));
    PrintLine(Concat({"* Finished the replacement of ", record.member, " that an earlier run began."}));
    return RemoveReplacementRecord(run);
  }
  // Finished by hand: the rewritten list moved back under the member file's name.
  if (member.type == EntryType::File && sorted.type == EntryType::Missing && backupKnown &&
      member.size == record.written.size)
    return RemoveReplacementRecord(run);
  // Undone by hand: the old member file copied back under its name, byte for byte.
  if (member.type == EntryType::File && SameInodeUnchangedOrMovedCopy(backup, record.old) && sortedKnown &&
      member.size == backup.size && SameBytes(run, memberName, backupName))
    return RemoveReplacementRecord(run);
  Refuse(Concat({"* Error: An earlier run's replacement of ", record.member,
                 " was cut off and its files have changed since: the old member file is ", record.backup,
                 ", the sorted one ", run.workFile, "; put every line of them back into ", record.member,
                 " by hand, then delete ", run.recordFile, "."}));
}

bool ReplaceMemberFile(RunState& run) {
  const FileIdentity written = IdentityOf(run.work);
  run.indexName = ExactNameOf(run.index);
  run.workName = ExactNameOf(run.work);
  if (!SameInodeUntouched(IdentityUnder(run.disk, run.memberName), run.memberIdentity)) return StartOver(run);
  if (!SameInode(IdentityUnder(run.disk, run.workName), written)) StopReplacement(run.workFile, kMemberAsItWas);
  DeleteOldBackup(run);
  // The next run must know where the lists are if this one is cut off from the
  // first rename on; from then on rostrim.tmp may be the only copy of the sorted
  // list. Until then a fatal error removes both, since the member file is as it was.
  File record = WriteReplacementRecord(run, written);
  // The old backup went a moment ago; a spelling of its name made since would as
  // well be made a moment later, beside the backup. Asking about every spelling
  // here would cost a run in a directory of thousands of lists more than its sort.
  RenameToSpelling(run.disk, run.memberName, run.backupName);
  KeepFile(run.work);
  KeepFile(record);
  CloseFile(record);
  if (!CheckBetweenRenames(run, written)) return StartOver(run);
  // Another spelling of the member file's name, which the list server may have made
  // since the first rename, is looked for once, after the renames.
  RenameToSpelling(run.disk, run.workName, run.memberName);
  if (!CheckAfterRenames(run, written)) return StartOver(run);
  CommitDirectoryOf(run.disk, run.memberName);
  CommitDirectoryOf(run.disk, run.workName);
  RemoveReplacementRecord(run);
  CloseFile(run.work);
  CloseFile(run.index);
  // rostrim.tmp has become the member file: what stands under its name now is no
  // work file of this run's, and no reason to fail a run that is done.
  (void)DeleteWorkFile(run.disk, run.indexName);
  return true;
}

}  // namespace rost::rostrim
