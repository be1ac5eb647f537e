// The list optimizer's run state and its stages, in the order main() runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "files.h"
#include "text.h"

namespace rost::rostrim {

// The sort's memory, one block for the whole run. The fault build of the tests
// gives it a small size, so that lists of a few thousand addresses form several
// runs and are merged in several passes.
#ifdef ROST_SMALL_SORT_MEMORY
constexpr size_t kSortMemory = 128 * 1024;
#else
constexpr size_t kSortMemory = 4 * 1024 * 1024;
#endif
// A run's read buffer in the merge, and the block that a run is written from:
// each holds the longest key record.
constexpr size_t kRunBuffer = 32 * 1024;
constexpr size_t kKeyLengthBytes = 2;  // a key record's length field
constexpr size_t kMaxKeyRecord = kKeyLengthBytes + kMaxTextLength;
static_assert(kMaxKeyRecord <= kRunBuffer);
// The merge reads this many runs at once: one buffer more takes the merged run of
// a pass.
constexpr size_t kFanIn = kSortMemory / kRunBuffer - 1;
static_assert(kFanIn >= 2);

// A sorted run: a stretch of the sort index that holds key records in ascending
// key order. A key record is the key's length (two bytes, low byte first) and the
// key text without its trailing blanks.
struct SortRun {
  int64_t start = 0;
  int64_t length = 0;
};

// The sort index: sorted runs, written by the scan, merged by the rewrite (in
// passes before it when they are too many). The file is used through the one
// descriptor opened when it was created, from the scan to the end of the run.
struct SortIndex {
  File file;
  int64_t end = 0;                  // where the next run goes
  std::vector<SortRun> runs;
  // The sort's memory, of one fixed size: the records of the run being formed,
  // later the read buffers of the merge.
  std::unique_ptr<char[]> memory;
  size_t used = 0;                  // bytes of key records of the run being formed
  size_t count = 0;                 // its records
  // The header block beyond what the run state holds of it in memory: stretches of
  // the sort index, in the order of the lines.
  std::vector<SortRun> headerParts;
};

// The run state holds at most this much of the header block; the rest waits in the
// sort index, so that a header block of any size (a closed list whose every line
// comes before the line CLOSED, or none is) takes no more memory.
constexpr size_t kHeaderMemory = 64 * 1024;
static_assert(kHeaderMemory >= kMaxTextLength + 2, "a header line and its line end fit");
// Moves what the run state holds of the header block to the end of the sort index.
void SpillHeaderBlock(SortIndex& index, Text& headerBlock);

struct RunState {
  explicit RunState(Disk& runDisk) : disk(runDisk) {}
  // The run's names and open files; every file below is one of them.
  Disk& disk;
  // Run settings, fixed by the command line and only read afterwards.
  Text memberFile;        // as typed
  Text memberStoredName;  // the same file, its last component spelled as stored
  Text includeFile;       // empty when absent
  bool removeRepeats = false;
  Text indexFile = "rostrim.ndx";
  Text workFile = "rostrim.tmp";
  Text lockFile = "rostrim.lck";
  Text recordFile = "rostrim.rpl";  // the record of a replacement under way
  Text backupFile;
  // Scan state, produced by the scan and consumed by the rewrite.
  Text headerBlock;       // its last lines; the ones before in sortIndex.headerParts
  bool plusMode = false;
  bool closedList = false;
  int32_t lineCount = 0;
  // The member file as the scan's open file showed it before the first byte was
  // read: the replacement compares what stands under the names with it, and the
  // rewritten file takes its rights from it.
  FileIdentity memberIdentity;
  int attempts = 0;       // scans begun: a member file that changes is read again
  // The output work file, held open from its creation until it has the member
  // file's name: the replacement knows it by this open file, never by its name alone.
  File work;
  SortIndex sortIndex;
};

constexpr std::string_view kLinkMessage = "* Error: The member file is a symbolic link; give the name of the file itself.";

void ReadCommandLine(RunState& run);

// ---- what stands under a name, against what the run knows of a file (rewrite.cpp)

bool SameEntry(const FileIdentity& found, const FileIdentity& expected);  // the same regular file
bool SameData(const FileIdentity& found, const FileIdentity& expected);   // ... not written to since
// The rewritten file, or a copy of it that a move to another host file system made.
bool HoldsMovedFile(const FileIdentity& found, const FileIdentity& written);
// The same, and not written to since.
bool HoldsWrittenData(const FileIdentity& found, const FileIdentity& written);

// ---- the record of a replacement (record.cpp)

// Written and on stable storage before the member file leaves its name, and left
// open: until the first rename has taken effect, a fatal error removes it.
File WriteReplacementRecord(RunState& run, const FileIdentity& written);
// Once the replacement is done, or undone.
void RemoveReplacementRecord(RunState& run);
// True when a record names `memberFile`: an earlier run's replacement of it was cut
// off, and the member file may be missing for that reason.
bool RecordNames(RunState& run, const Text& memberFile);
// An earlier run's record, read before any work file is deleted: a replacement
// that is plainly done or undone leaves nothing to do, one cut off between its
// renames with nothing changed since is finished, and any other stops the run with
// a line that names the files and what to do.
void FinishCutOffReplacement(RunState& run);
// Removes a work file left by an earlier run (DeleteWorkFile), or ends the run with
// RefuseWorkName when the entry under its name is another user's.
void DeleteStaleWorkFile(RunState& run, const Text& name);
// Ends the run when another user's entry stands under a work file's name or the
// lock file's name and the run may not remove it (a sticky directory): before the
// member file is touched, with the run's own sort index gone and the entry named.
[[noreturn]] void RefuseWorkName(RunState& run, const Text& name);
void ScanInputFiles(RunState& run);
void SortIndexFile(RunState& run);
void RewriteMemberFile(RunState& run);
// False when the member file changed since the scan opened it: the run starts over
// from the scan. Stops the run when that happened too often, or when a name of the
// replacement does not hold the file this run expects there.
bool ReplaceMemberFile(RunState& run);

// ---- the sort's operations on the sort index (sort.cpp, merge.cpp)

// Keys compare as if the shorter were filled with blanks to the length of the
// longer: -1, 0 or 1. The merge and the run sort compare keys tens of millions
// of times: the bytes both have are compared inline, a word at a time.
int CompareKeyEnds(std::string_view left, std::string_view right);
inline int CompareKeys(std::string_view left, std::string_view right) {
  size_t common = left.size() < right.size() ? left.size() : right.size();
  if (int order = CompareText(left.substr(0, common), right.substr(0, common))) return order;
  return left.size() == right.size() ? 0 : CompareKeyEnds(left, right);
}

// Makes the sort index empty, with the sort's memory ready for a first run.
void StartSortIndex(SortIndex& index);
// Room for the key text of one more record, of at most `maxLength` bytes; a
// full run is sorted and written to the sort index first.
char* NewKeyRecord(SortIndex& index, size_t maxLength);
// Ends the record begun by NewKeyRecord: its key text runs from there to `keyEnd`.
void EndKeyRecord(SortIndex& index, char* keyEnd);
// Sorts the records gathered and writes them to the sort index as its last run.
void EndLastRun(SortIndex& index);

// Writes key records, in the order given, as one new run at the end of the sort
// index, through a block of kRunBuffer bytes.
class RunWriter {
 public:
  RunWriter(SortIndex& index, char* block) : index_(index), block_(block), run_{index.end, 0} {}
  // `key` lies in a key record: its length field stands right before it.
  void Add(std::string_view key);
  // Writes what is left in the block; the run is then complete.
  SortRun Finish();

 private:
  void WriteBlock();
  SortIndex& index_;
  char* block_;
  size_t filled_ = 0;
  SortRun run_;
};

// The merge of the sort index's runs: their keys in ascending order.
// Keys of one popular domain share its name, "@" and often the start of the local
// part: 32 bytes held beside each run's key decide nearly every comparison without
// a look into the run's buffer.
constexpr size_t kMergePrefixWords = 4;
struct RunReader {
  int64_t next = 0, end = 0;        // the part of the run not yet read into the buffer
  char* buffer = nullptr;
  size_t from = 0, to = 0;          // bytes read and not yet taken
  std::string_view key;             // the run's smallest key not yet taken
  // Its first kMergePrefixWords * 8 bytes, blank-filled, as numbers in their
  // order; all at their largest once the run is done.
  uint64_t prefix[kMergePrefixWords] = {};
  bool done = false;
};
struct IndexMerge {
  File file;                        // the sort index
  std::vector<RunReader> readers;
  std::vector<size_t> tree;         // [0]: the reader with the smallest key; then the losers
  bool started = false;
};
// A merge of the first `runCount` runs of the sort index.
void StartMerge(IndexMerge& merge, const SortIndex& index, size_t runCount);
// The next key in order; false when every run is read. The key stays valid until
// the next call.
bool NextKey(IndexMerge& merge, std::string_view& key);

// The list optimizer's steps, from the start of the process to its end, on the host
// that main chose.
[[noreturn]] void RunRostrim(host::Process& process, host::Disk& hostDisk, int argc, char** argv);

}  // namespace rost::rostrim
