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
  File work = CreateNewFile(run.workFile, OpenMode::Output);
  if (!run.headerBlock.empty()) WriteText(work, run.headerBlock);
  IndexMerge merge;
  StartMerge(merge, run.sortIndex, run.sortIndex.runs.size());
  // Reused for every key: the key before it and the address line built.
  std::string_view key;
  Text previous, line;
  while (NextKey(merge, key)) {
    // Keys that compare equal are the same bytes (none keeps a trailing blank),
    // and none is empty.
    if (run.removeRepeats) {
      if (key == previous) continue;
      previous.assign(key);
    }
    // The last "@" parts domain and local part, since the local part holds none.
    std::string_view trimmed = TrimBothInPlace(key);
    size_t at = trimmed.rfind('@');
    if (at == std::string_view::npos) continue;
    line.clear();
    if (run.plusMode && (at + 1 >= trimmed.size() || trimmed[at + 1] != '+')) line += kBlank;
    line += TrimBothInPlace(trimmed.substr(at + 1));
    line += '@';
    line += TrimBothInPlace(trimmed.substr(0, at));
    line += "\r\n";
    WriteText(work, line);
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
