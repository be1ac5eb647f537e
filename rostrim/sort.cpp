// The on-disk sort of the sort index: a recursive partition sort that reads,
// compares and writes single records at their places in the file. Nothing but
// one pivot per nesting level is kept in memory; the raw byte mode of the file
// layer keeps neighbouring record reads cheap.
#include <climits>

#include "files.h"
#include "rostrim.h"
#include "text.h"

namespace rost::rostrim {

namespace {

// Deep enough for any input that is not built to defeat the middle pivot, and
// shallow enough that the stack always holds it.
constexpr int kMaxSortNesting = 2000;

File gIndex;       // the sort index: the only open file during the sort
int gNesting = 0;
Text gSwapLeft, gSwapRight;

std::string_view ReadRecord(int32_t k, int recordLength) {
  SetPosition(gIndex, static_cast<int64_t>(k) * recordLength);
  return ReadBytesInPlace(gIndex, recordLength);
}

void SwapRecords(int32_t a, int32_t b, int recordLength) {
  gSwapLeft.assign(ReadRecord(a, recordLength));
  gSwapRight.assign(ReadRecord(b, recordLength));
  SetPosition(gIndex, static_cast<int64_t>(a) * recordLength);
  WriteBytes(gIndex, gSwapRight);
  SetPosition(gIndex, static_cast<int64_t>(b) * recordLength);
  WriteBytes(gIndex, gSwapLeft);
}

void PartitionSort(int32_t lo, int32_t hi, int recordLength) {
  if (gNesting == kMaxSortNesting) FatalError(err::kNestingTooDeep, "PartitionSort");
  ++gNesting;
  int32_t i = lo;
  int32_t j = hi;
  int32_t m = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
  const Text pivot(ReadRecord(m, recordLength));
  do {
    while (CompareText(ReadRecord(i, recordLength), pivot) < 0 && i < hi) ++i;
    while (CompareText(ReadRecord(j, recordLength), pivot) > 0 && j > lo) --j;
    if (j >= i) {
      SwapRecords(i, j, recordLength);
      ++i;
      --j;
    }
  } while (j >= i);
  if (j > lo) PartitionSort(lo, j, recordLength);
  if (i < hi) PartitionSort(i, hi, recordLength);
  --gNesting;
}

void SortRecordRange(int32_t count, int recordLength) {
  if (count < 2) return;
  PartitionSort(0, count - 1, recordLength);
}

}  // namespace

void SortIndexFile(const Text& fileName, int recordLength) {
  gIndex = OpenFile(fileName, OpenMode::RawBytes);
  int64_t count = FileLength(gIndex) / recordLength;
  if (count > INT32_MAX) FatalError(err::kOverflow, Concat({"SortIndexFile ", fileName}));
  SortRecordRange(static_cast<int32_t>(count), recordLength);
  CloseFile(gIndex);
}

}  // namespace rost::rostrim
