// The record of a replacement: written and put on stable storage before the member
// file leaves its name, removed once the replacement is done or undone. A run cut
// off in between (stopped with an error, or killed) leaves it, and the next run
// over the same work files reads it before it deletes any work file: the rewritten
// list under rostrim.tmp and the old one under the backup name are never taken for
// stale work files while a replacement is unfinished.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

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

}  // namespace

File WriteReplacementRecord(RunState& run, const FileIdentity& written) {
  // Looked up anew after the scan and the sort, as the output work file is: a
  // spelling planted meanwhile is put aside, and the next run reads this record.
  File record = CreateNewFile(run.disk, run.recordFile, OpenMode::Output);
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
  CommitFile(record);
  CommitDirectoryOf(run.disk, run.recordName);
  return record;
}

void RemoveReplacementRecord(RunState& run) {
  if (run.recordName.entry) DeleteStaleWorkFile(run, run.recordName);
  run.recordName = ExactName();
}

bool RecordNamesMemberFile(RunState& run) {
  EarlierRecord earlier = ReadEarlierRecord(run, ExactNameOf(run.disk, run.recordFile));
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

}  // namespace rost::rostrim
