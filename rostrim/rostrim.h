// The list optimizer's run state and its stages, in the order main() runs them.
#pragma once

#include <cstdint>

#include "files.h"
#include "text.h"

namespace rost::rostrim {

// A sort-index record: the 126-byte sort key, then CR LF. Runs whose longest key
// text does not fit widen every record of the run to that key plus CR LF.
constexpr int kRecordLength = 128;

struct RunState {
  // Run settings, fixed by the command line and only read afterwards.
  Text memberFile;        // as typed
  Text memberStoredName;  // the same file, its last component spelled as stored
  Text includeFile;       // empty when absent
  bool removeRepeats = false;
  Text indexFile = "rostrim.ndx";
  Text workFile = "rostrim.tmp";
  Text lockFile = "rostrim.lck";
  Text backupFile;
  // Scan state, produced by the scan and consumed by the rewrite.
  Text headerBlock;
  bool plusMode = false;
  bool closedList = false;
  int32_t lineCount = 0;
  int recordLength = kRecordLength;
  // The member file as the scan's open file showed it before the first byte was
  // read: the replacement compares what stands under the names with it, and the
  // rewritten file takes its rights from it.
  FileIdentity memberIdentity;
  int attempts = 0;       // scans begun: a member file that changes is read again
  // The output work file, held open from its creation until it has the member
  // file's name: the replacement knows it by this open file, never by its name alone.
  File work;
};

void ReadCommandLine(RunState& run);
void ScanInputFiles(RunState& run);
void SortIndexFile(const Text& fileName, int recordLength);
void RewriteMemberFile(RunState& run);
// False when the member file changed since the scan opened it: the run starts over
// from the scan. Stops the run when that happened too often, or when a name of the
// replacement does not hold the file this run expects there.
bool ReplaceMemberFile(RunState& run);
// Ends the run with exit status 1 after a message line.
[[noreturn]] void StopRun(std::string_view message);

}  // namespace rost::rostrim
