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
  Text member, backup;
  FileIdentity old, written;
};

// False for a record that is not whole: a run killed while it wrote one had not yet
// renamed anything, since the first rename waits until the record is on disk.
bool ReadRecord(RunState& run, Record& record) {
  File file = OpenFile(run.disk, run.recordFile, OpenMode::Input);
  std::vector<Text> lines;
  while (!AtEndOfFile(file) && lines.size() < 6) lines.push_back(ReadLine(file));
  CloseFile(file);
  return lines.size() == 5 && lines[0] == kRecordTitle && ParseHex(lines[1], record.member) &&
         ParseHex(lines[2], record.backup) && ParseIdentity(lines[3], record.old) &&
         ParseIdentity(lines[4], record.written);
}

// A record, or a rewritten list, that someone else put under a work file's name is
// no record of this user's runs: it names files of its maker's choice. Only the
// run's own user's (the lock file's owner) and the superuser's are taken.
bool MadeByTrustedUser(const RunState& run, const FileIdentity& found) {
  return found.type == EntryType::File &&
         (found.owner == 0 || found.owner == IdentityUnder(run.disk, run.lockFile).owner);
}

// True when two files hold the same bytes, read through files opened once.
bool SameBytes(RunState& run, const Text& left, const Text& right) {
  File a = OpenFile(run.disk, left, OpenMode::Input);
  File b = OpenFile(run.disk, right, OpenMode::Input);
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

}  // namespace

File WriteReplacementRecord(RunState& run, const FileIdentity& written) {
  File record = CreateNewFile(run.disk, run.recordFile, OpenMode::Output);
  if (!IsOpen(record)) {
    PrintLineEnd();
    RefuseWorkName(run, run.recordFile);
  }
  for (const Text& line : {Text(kRecordTitle), HexText(run.memberStoredName), HexText(run.backupFile),
                           IdentityLine(run.memberIdentity), IdentityLine(written)}) {
    WriteText(record, line);
    WriteLineEnd(record);
  }
  CommitFile(record);
  CommitDirectoryOf(run.disk, run.recordFile);
  return record;
}

void RemoveReplacementRecord(RunState& run) { DeleteStaleWorkFile(run, run.recordFile); }

bool RecordNamesMemberFile(RunState& run) {
  if (IdentityUnder(run.disk, run.recordFile).type != EntryType::File) return false;
  Record record;
  return ReadRecord(run, record) && SamePlace(PlaceOf(run.disk, record.member), PlaceOf(run.disk, run.memberFile));
}

void FinishCutOffReplacement(RunState& run) {
  FileIdentity found = IdentityUnder(run.disk, run.recordFile);
  if (found.type == EntryType::Missing) return;
  Record record;
  // Anything else under the name is a stale or planted work file.
  if (!MadeByTrustedUser(run, found) || !ReadRecord(run, record)) return RemoveReplacementRecord(run);
  if (!SamePlace(PlaceOf(run.disk, record.member), PlaceOf(run.disk, run.memberFile)))
    Refuse(Concat({"* Error: An earlier run's replacement of ", record.member, " was cut off; run ROSTRIM over ",
                   record.member, " first."}));
  FileIdentity member = IdentityUnder(run.disk, record.member);
  FileIdentity backup = IdentityUnder(run.disk, record.backup);
  FileIdentity sorted = IdentityUnder(run.disk, run.workFile);
  // rostrim.tmp holds nothing but what the run wrote, and the backup name nothing
  // but the old member file as the run read it: deleting either loses no line.
  bool sortedKnown = sorted.type == EntryType::Missing || HoldsWrittenData(sorted, record.written);
  bool backupKnown = backup.type == EntryType::Missing || SameData(backup, record.old);
  // Not begun, or undone: the old member file is under its name.
  if (SameEntry(member, record.old) && sortedKnown) return RemoveReplacementRecord(run);
  // Done: the rewritten file is under the member file's name.
  if (HoldsMovedFile(member, record.written) && backupKnown) return RemoveReplacementRecord(run);
  // Cut off between the renames, nothing changed since: the second rename is made now.
  if (member.type == EntryType::Missing && SameData(backup, record.old) && HoldsWrittenData(sorted, record.written) &&
      MadeByTrustedUser(run, sorted)) {
    RenameFile(run.disk, run.workFile, record.member);
    CommitDirectoryOf(run.disk, record.member);
    PrintLine(Concat({"* Finished the replacement of ", record.member, " that an earlier run began."}));
    return RemoveReplacementRecord(run);
  }
  // Finished by hand: the rewritten list moved back under the member file's name.
  if (member.type == EntryType::File && sorted.type == EntryType::Missing && backupKnown &&
      member.size == record.written.size)
    return RemoveReplacementRecord(run);
  // Undone by hand: the old member file copied back under its name, byte for byte.
  if (member.type == EntryType::File && SameData(backup, record.old) && sortedKnown &&
      member.size == backup.size && SameBytes(run, record.member, record.backup))
    return RemoveReplacementRecord(run);
  Refuse(Concat({"* Error: An earlier run's replacement of ", record.member,
                 " was cut off and its files have changed since: the old member file is ", record.backup,
                 ", the sorted one ", run.workFile, "; put every line of them back into ", record.member,
                 " by hand, then delete ", run.recordFile, "."}));
}

}  // namespace rost::rostrim
