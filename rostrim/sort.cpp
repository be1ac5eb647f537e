// The on-disk sort of the sort index: a recursive partition sort that reads,
// compares and writes single records at their places in the file. Nothing but
// one pivot per nesting level is kept in memory; the raw byte mode of the file
// layer keeps neighbouring record reads cheap.
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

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
// The pivot of each nesting level, kept from one partition to the next so that
// taking a pivot costs no allocation. Reserved in full: a level's pivot must not
// move while the levels below it run.
std::vector<Text> gPivots;

// The sort runs as one of two instances: records of the usual length are
// sorted by one that knows the length, so that reading, comparing and copying a
// record compile to a few fixed steps; wider records go through the same steps
// with the length as a value.
using UsualLength = std::integral_constant<int, kRecordLength>;

template <class Length>
std::string_view ReadRecord(int32_t k, Length recordLength) {
  return ReadBytesAt(gIndex, static_cast<int64_t>(k) * recordLength, recordLength);
}

template <class Length>
void WriteRecord(int32_t k, const Text& record, Length recordLength) {
  WriteBytesAt(gIndex, static_cast<int64_t>(k) * recordLength,
               std::string_view(record.data(), static_cast<size_t>(recordLength)));
}

// Every text that holds a record has the record length from the start, so a
// copy is a plain move of its bytes; this is done twice for every swap.
template <class Length>
void CopyRecord(Text& to, std::string_view record, Length recordLength) {
  std::memcpy(to.data(), record.data(), static_cast<size_t>(recordLength));
}

template <class Length>
void SwapRecords(int32_t a, int32_t b, Length recordLength) {
  CopyRecord(gSwapLeft, ReadRecord(a, recordLength), recordLength);
  CopyRecord(gSwapRight, ReadRecord(b, recordLength), recordLength);
  WriteRecord(a, gSwapRight, recordLength);
  WriteRecord(b, gSwapLeft, recordLength);
}

template <class Length>
void PartitionSort(int32_t lo, int32_t hi, Length recordLength) {
  if (gNesting == kMaxSortNesting) FatalError(err::kNestingTooDeep, "PartitionSort");
  ++gNesting;
  int32_t i = lo;
  int32_t j = hi;
  int32_t m = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
  if (gPivots.size() < static_cast<size_t>(gNesting)) gPivots.emplace_back(static_cast<size_t>(recordLength), kBlank);
  Text& pivotRecord = gPivots[static_cast<size_t>(gNesting) - 1];
  CopyRecord(pivotRecord, ReadRecord(m, recordLength), recordLength);
  const std::string_view pivot(pivotRecord.data(), static_cast<size_t>(recordLength));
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
  gPivots.clear();  // texts of this run's record length only
  gPivots.reserve(kMaxSortNesting);
  gSwapLeft.assign(static_cast<size_t>(recordLength), kBlank);
  gSwapRight.assign(static_cast<size_t>(recordLength), kBlank);
  if (recordLength == kRecordLength)
    PartitionSort(0, count - 1, UsualLength());
  else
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
