// The list optimizer's run state and its stages, in the order main() runs them.
#pragma once

#include <cstdint>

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
  Text backupFile;
  // Scan state, produced by the scan and consumed by the rewrite.
  Text headerBlock;
  bool plusMode = false;
  bool closedList = false;
  int32_t lineCount = 0;
  int recordLength = kRecordLength;
};

void ReadCommandLine(RunState& run);
void ScanInputFiles(RunState& run);
void SortIndexFile(const Text& fileName, int recordLength);
void RewriteMemberFile(const RunState& run);
[[noreturn]] void ReplaceMemberFile(const RunState& run);

}  // namespace rost::rostrim
