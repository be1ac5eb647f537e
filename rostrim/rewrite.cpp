// The rewrite: header block, then one address per sorted record, into the output
// work file; then the replacement, in which the member file is first touched.
// Around each rename of the replacement the names are looked at, never followed,
// and must hold the files this run holds or found: the member file as the scan
// read it, and the output work file this run wrote.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "files.h"
#include "identity_rules.h"
#include "rostrim.h"
#include "text.h"
#include "words.h"

namespace rost::rostrim {

namespace {

// Another user's link under the backup name is never followed, not even to see
// whether it leads to a file: it goes as a link (one that this run may not remove
// stays, and the rename onto the backup name then fails with error 58). Every other
// old backup is deleted as any file is, where the command line found it. Once it is
// gone the new backup takes the name as spelled; the rename asks whether any
// spelling of it still stands.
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
// member file's name is free in every letter case and rostrim.tmp is the file this
// run wrote. False when the old member file changed: it is back under its name.
bool CheckBetweenRenames(RunState& run, const FileIdentity& written) {
  const Text where = Concat({"the old member file is ", run.backupFile, ", the sorted one ", run.workFile, "."});
  FileIdentity old = IdentityUnder(run.disk, run.backupName);
  if (!SameInodeOrMovedCopy(old, run.memberIdentity)) StopReplacement(run.backupFile, where);
  if (!SameInodeUnchangedOrMovedCopy(old, run.memberIdentity)) {
    RenameFile(run.disk, run.backupName, run.memberName);
    return false;
  }
  // A list server that appends to the member file by name makes it anew now, under
  // its own spelling of the name.
  if (!NameIsFree(run.disk, run.memberName)) StopReplacement(run.memberStoredName, where);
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
  RenameFile(run.disk, run.memberName, run.workName);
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

// The header block: its lines set aside in the sort index, in order, then what
// the run state holds of it.
void WriteHeaderBlock(RunState& run, File& work) {
  for (std::string_view part = run.sorter.ReadSetAside(); !part.empty(); part = run.sorter.ReadSetAside())
    WriteText(work, part);
  if (!run.headerBlock.empty()) WriteText(work, run.headerBlock);
}

// The longest line the rewrite writes: a blank, the key's parts and CR LF.
constexpr size_t kLongestMemberLine = static_cast<size_t>(kMaxTextLength) + 3;

// Blanks are seldom at either end of a key's parts: looked for a byte at a time.
std::string_view WithoutBlanks(std::string_view text) {
  size_t start = 0, end = text.size();
  while (end > 0 && text[end - 1] == kBlank) --end;
  while (start < end && text[start] == kBlank) ++start;
  return text.substr(start, end - start);
}

// Where the last "@" of a key is; npos when there is none. Eight bytes at a time
// from the end, as a key's local part is seldom short: a byte that is "@" is 0
// after the exclusive or.
size_t LastAt(std::string_view key) {
  size_t end = key.size();
  if constexpr (std::endian::native == std::endian::little) {
    for (; end >= kWordBytes; end -= kWordBytes) {
      uint64_t ats = ZeroBytes(WordAt(key.data() + end - kWordBytes) ^ EachByte('@'));
      if (ats != 0) return end - kWordBytes + LastMarkedByte(ats);
    }
  }
  for (; end > 0; --end)
    if (key[end - 1] == '@') return end - 1;
  return std::string_view::npos;
}

char* CopyOf(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

void RewriteMemberFile(RunState& run) {
  PrintText(", Writing");
  File& work = run.work;
  // Made only now, whatever was planted under its name during the scan and the sort:
  // the name is looked up anew, so that a spelling planted meanwhile is put aside and
  // the sorted list stands under the one spelling the next run finds.
  work = CreateNewFile(run.disk, run.workFile, OpenMode::Output);
  if (!IsOpen(work)) {
    PrintLineEnd();
    RefuseWorkName(run, run.workFile);
  }
  WriteHeaderBlock(run, work);
  // The lines go straight into the output block, as many as it has room for.
  std::span<char> room = OutputRoom(work, kLongestMemberLine);
  size_t put = 0;
  std::string_view key;
  Text previous;  // the key before, reused
  while (run.sorter.NextKey(key)) {
    // Keys that compare equal are the same bytes (none keeps a trailing blank),
    // and none is empty.
    if (run.removeRepeats) {
      if (key == previous) continue;
      previous.assign(key);
    }
    // The last "@" parts domain and local part, since the local part holds none.
    // Each part is written without the blanks at its ends (the key's own end has
    // none).
    size_t at = LastAt(key);
    if (at == std::string_view::npos) continue;
    if (room.size() - put < key.size() + 3) {
      TakeOutput(work, put);
      room = OutputRoom(work, kLongestMemberLine);
      put = 0;
    }
    char* out = room.data() + put;
    if (run.plusMode && (at + 1 >= key.size() || key[at + 1] != '+')) *out++ = kBlank;
    out = CopyOf(WithoutBlanks(key.substr(at + 1)), out);
    *out++ = '@';
    out = CopyOf(WithoutBlanks(key.substr(0, at)), out);
    *out++ = kCR;
    *out++ = kLF;
    put = static_cast<size_t>(out - room.data());
  }
  TakeOutput(work, put);
  // The rewritten member file is the same list to the server that owns it: it
  // keeps the permissions and owner of the member file that the scan read, not
  // those of this run nor of whatever stands under the name by now.
  TakeAccessOf(work, run.memberIdentity);
  // The rewritten file must be on disk before the old one leaves its name.
  CommitFile(work);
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
  RenameFile(run.disk, run.memberName, run.backupName);
  KeepFile(run.work);
  KeepFile(record);
  CloseFile(record);
  if (!CheckBetweenRenames(run, written)) return StartOver(run);
  RenameFile(run.disk, run.workName, run.memberName);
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
