// The rewrite: header block, then one address per sorted record, into the output
// work file; then the replacement, in which the member file is first touched.
#include "files.h"
#include "rostrim.h"
#include "text.h"

namespace rost::rostrim {

namespace {

void DeleteIfPresent(const Text& name) {
  if (!FindFile(name).empty()) DeleteFiles(name);
}

}  // namespace

void RewriteMemberFile(const RunState& run) {
  PrintText(", Writing");
  File index = OpenFile(run.indexFile, OpenMode::Input);
  File work = CreateNewFile(run.workFile, OpenMode::Output);
  if (!run.headerBlock.empty()) WriteText(work, run.headerBlock);
  // Reused for every record: the record read, the one before it and the address line built.
  Text record, previous, line;
  while (!AtEndOfFile(index)) {
    ReadLineInto(index, record);
    // The last "@" parts domain and local part, since the local part holds none.
    // Both parts lose their blanks, so the record's own are trimmed first.
    std::string_view key = TrimBothInPlace(record);
    size_t at = key.rfind('@');
    if (at == std::string_view::npos) continue;
    if (run.removeRepeats && record == previous) continue;
    line.clear();
    if (run.plusMode && (at + 1 >= key.size() || key[at + 1] != '+')) line += kBlank;
    line += TrimBothInPlace(key.substr(at + 1));
    line += '@';
    line += TrimBothInPlace(key.substr(0, at));
    line += "\r\n";
    WriteText(work, line);
    previous.swap(record);
  }
  // The rewritten member file is the same list to the server that owns it: it
  // keeps the member file's permissions and owner, not those of this run.
  TakeAccessOf(work, run.memberStoredName);
  // The rewritten file must be on disk before the old one leaves its name.
  CommitFile(work);
  CloseAllFiles();
}

void ReplaceMemberFile(const RunState& run) {
  DeleteIfPresent(run.backupFile);
  RenameFile(run.memberStoredName, run.backupFile);
  RenameFile(run.workFile, run.memberStoredName);
  CommitDirectoryOf(run.memberStoredName);
  CommitDirectoryOf(run.workFile);
  DeleteIfPresent(run.indexFile);
  DeleteIfPresent(run.workFile);
  PrintLine(", Done.");
  EndProgram();
}

}  // namespace rost::rostrim
