// Run formation of the sort: the keys are gathered as key records in the sort's
// memory, and each full load is sorted there and written to the sort index as one
// sorted run. The memory is one block of a fixed size, whatever the length of the
// list; the merge (merge.cpp) later reads the runs side by side.
#include "sorter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "text.h"
#include "words.h"

namespace rost::rostrim {

namespace {

// Each record in memory has an offset, and while its run is sorted a second
// offset and one byte of its key.
constexpr size_t kOffsetBytes = sizeof(uint32_t);
constexpr size_t kBytesPerRecord = 2 * kOffsetBytes + 1;
// Ranges this short are sorted by insertion: a pass over all 256 byte values
// would cost more.
constexpr size_t kInsertionRange = 24;
constexpr size_t kPrefetchAhead = 64;
// The smallest memory: a run holds at least the longest record, and a merge reads
// at least two runs.
constexpr size_t kLeastFanIn = 2;
constexpr size_t kLeastMemory =
    std::max(kMaxKeyRecord + kBytesPerRecord + kRunBuffer + kOffsetBytes, (kLeastFanIn + 1) * kRunBuffer);

size_t AlignedToOffset(size_t at) { return (at + kOffsetBytes - 1) & ~(kOffsetBytes - 1); }

std::string_view KeyAt(const char* records, uint32_t offset) {
  return {records + offset + kKeyLengthBytes, KeyLengthAt(records + offset)};
}

// A key from the `depth` of its first bytes on, which all keys of a range share.
std::string_view Beyond(std::string_view key, size_t depth) { return key.substr(std::min(depth, key.size())); }

// A radix sort on the key bytes, from the first byte on; a key that has ended
// reads as blanks, so that the order is that of CompareKeys.
struct RadixSort {
  const char* records;
  uint32_t* offsets;
  uint32_t* moved;   // the offsets of a range in the order of their next byte
  uint8_t* bytes;    // the byte at the range's depth of each key
};

void InsertionSort(const RadixSort& sort, size_t first, size_t count, size_t depth) {
  uint32_t* offsets = sort.offsets + first;
  for (size_t k = 1; k < count; ++k) {
    uint32_t moving = offsets[k];
    std::string_view key = Beyond(KeyAt(sort.records, moving), depth);
    size_t to = k;
    for (; to > 0 && CompareKeys(key, Beyond(KeyAt(sort.records, offsets[to - 1]), depth)) < 0; --to)
      offsets[to] = offsets[to - 1];
    offsets[to] = moving;
  }
}

// How many first bytes two keys share, blank-filled, from `depth` on, which they
// share already; SIZE_MAX when they are equal.
size_t SharedLength(std::string_view a, std::string_view b, size_t depth) {
  size_t common = std::min(a.size(), b.size());
  size_t at = std::min(depth, common);
  for (; at + kWordBytes <= common; at += kWordBytes)
    if (WordAt(a.data() + at) != WordAt(b.data() + at)) break;
  while (at < common && a[at] == b[at]) ++at;
  if (at < common) return std::max(at, depth);
  std::string_view longer = a.size() > b.size() ? a : b;
  while (at < longer.size() && longer[at] == kBlank) ++at;
  return at < longer.size() ? std::max(at, depth) : SIZE_MAX;
}

// The depth from which the keys of a range, which share their first `depth`
// bytes, do not all share the next byte; SIZE_MAX when they are all equal.
size_t SharedDepth(const RadixSort& sort, size_t first, size_t count, size_t depth) {
  std::string_view model = KeyAt(sort.records, sort.offsets[first]);
  size_t shared = SIZE_MAX;
  for (size_t k = 1; k < count && shared > depth; ++k)
    shared = std::min(shared, SharedLength(model, KeyAt(sort.records, sort.offsets[first + k]), depth));
  return shared;
}

enum class Pass { Equal, Shared, Grouped };

// One radix pass over the records [first, first + count), whose keys share their
// first `depth` bytes: Grouped when it has put them in the order of their byte at
// `depth`, `counts` holding how many have each; Shared when they all have the
// same byte there, as the keys of one domain share its name, and `depth` is then
// where they first differ; Equal when they are all equal.
Pass RadixPass(const RadixSort& sort, size_t first, size_t count, size_t& depth, uint32_t (&counts)[256]) {
  uint32_t* offsets = sort.offsets + first;
  uint8_t* bytes = sort.bytes + first;
  std::fill(std::begin(counts), std::end(counts), 0);
  size_t unended = 0;
  for (size_t k = 0; k < count; ++k) {
    // The records of a range lie scattered over the memory: asked for early.
    if (k + kPrefetchAhead < count) __builtin_prefetch(sort.records + offsets[k + kPrefetchAhead] + depth);
    std::string_view key = KeyAt(sort.records, offsets[k]);
    bool more = depth < key.size();
    uint8_t byte = more ? static_cast<uint8_t>(key[depth]) : static_cast<uint8_t>(kBlank);
    unended += more;
    bytes[k] = byte;
    ++counts[byte];
  }
  if (unended == 0) return Pass::Equal;  // blanks from here on
  if (counts[bytes[0]] == count) {
    depth = SharedDepth(sort, first, count, depth + 1);
    return depth == SIZE_MAX ? Pass::Equal : Pass::Shared;
  }
  uint32_t ends[256];
  uint32_t sum = 0;
  for (int b = 0; b < 256; ++b) {
    ends[b] = sum;
    sum += counts[b];
  }
  uint32_t* moved = sort.moved + first;
  for (size_t k = 0; k < count; ++k) moved[ends[bytes[k]]++] = offsets[k];
  std::memcpy(offsets, moved, count * kOffsetBytes);
  return Pass::Grouped;
}

// Sorts the records [first, first + count), whose keys share their first
// `depth` bytes. The largest group of a pass is sorted by the same loop and only
// the others nest, each at most half of the range: the nesting stays below the
// logarithm of the record count.
void SortRange(const RadixSort& sort, size_t first, size_t count, size_t depth) {
  while (count > kInsertionRange) {
    uint32_t counts[256];
    Pass pass = RadixPass(sort, first, count, depth, counts);
    if (pass == Pass::Equal) return;
    if (pass == Pass::Shared) continue;
    auto largest = std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts);
    size_t start = first, largestStart = first;
    for (int b = 0; b < 256; ++b) {
      if (b == largest)
        largestStart = start;
      else if (counts[b] > 1)
        SortRange(sort, start, counts[b], depth + 1);
      start += counts[b];
    }
    first = largestStart;
    count = counts[largest];
    ++depth;
  }
  InsertionSort(sort, first, count, depth);
}

// The groups of the first pass are sorted side by side, by this many threads and
// the run's own: a run sorted alone leaves the scan waiting for it. Below
// kSideBySideRecords a run is sorted at once by the run's thread.
constexpr unsigned kSortThreads = 3;
constexpr size_t kSideBySideRecords = 16384;

void SortRecords(const RadixSort& sort, size_t count) {
  size_t depth = 0;
  uint32_t counts[256];
  Pass pass = count < kSideBySideRecords ? Pass::Shared : RadixPass(sort, 0, count, depth, counts);
  if (pass == Pass::Equal) return;
  if (pass == Pass::Shared) return SortRange(sort, 0, count, depth);
  struct Group {
    size_t first, count;
  };
  std::vector<Group> groups;
  size_t start = 0;
  for (int b = 0; b < 256; ++b) {
    if (counts[b] > 1) groups.push_back({start, counts[b]});
    start += counts[b];
  }
  // The largest first: none is left alone at the end.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < groups.size(); k = next++) SortRange(sort, groups[k].first, groups[k].count, 1);
  };
  std::vector<std::thread> threads;
  try {
    for (unsigned t = 0; t < kSortThreads; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the run's own sorts what is left.
  }
  work();
  for (std::thread& thread : threads) thread.join();
}


}  // namespace

// The keys are equal as far as the shorter one goes; the rest of the longer one
// is compared with blanks.
int CompareKeyEnds(std::string_view left, std::string_view right) {
  size_t common = std::min(left.size(), right.size());
  bool leftLonger = left.size() > right.size();
  for (char c : (leftLonger ? left : right).substr(common)) {
    if (c == kBlank) continue;
    bool aboveBlank = static_cast<unsigned char>(c) > static_cast<unsigned char>(kBlank);
    return aboveBlank == leftLonger ? 1 : -1;
  }
  return 0;
}

// Record offsets are 32 bits and lie at the memory's end, aligned; a size outside
// what the sort can use is an error of the program that chose it.
Sorter::Sorter(size_t memorySize)
    : memorySize_(memorySize & ~(kOffsetBytes - 1)), fanIn_(memorySize_ / kRunBuffer - 1) {
  if (memorySize_ < kLeastMemory || memorySize_ > UINT32_MAX) FatalError(Error::kBadValue, "SortIndexFile");
}

void Sorter::Start(File index) {
  if (!memory_) {
    memory_.reset(new (std::nothrow) char[memorySize_]);
    if (!memory_) FatalError(Error::kNoMemory, "SortIndexFile");
  }
  index_ = index;
  end_ = 0;
  runs_.clear();
  setAside_.clear();
  setAsideRead_ = 0;
  setAsideAt_ = 0;
  used_ = 0;
  count_ = 0;
  runsFormed_ = 0;
  runsMerged_ = 0;
  merge_.reset();
}

// True when a record of a key this long still fits beside the run's records,
// with room to sort them and to write them out.
bool Sorter::RecordFits(size_t keyLength) const {
  return AlignedToOffset(used_ + kKeyLengthBytes + keyLength) + (count_ + 1) * kBytesPerRecord + kRunBuffer <=
         memorySize_;
}

char* Sorter::KeyRoom(size_t length) {
  if (length > static_cast<size_t>(kMaxTextLength)) FatalError(Error::kBadValue, "SortIndexFile");
  if (!RecordFits(length)) WriteRun();
  return memory_.get() + used_ + kKeyLengthBytes;
}

void Sorter::EndKey(char* key, char* end) {
  while (end > key && end[-1] == kBlank) --end;
  size_t length = static_cast<size_t>(end - key);
  PutKeyLength(key - kKeyLengthBytes, length);
  ++count_;
  // The offsets of the run's records lie at the end of the memory, the one added
  // last first.
  reinterpret_cast<uint32_t*>(memory_.get() + memorySize_)[-static_cast<std::ptrdiff_t>(count_)] =
      static_cast<uint32_t>(used_);
  used_ += kKeyLengthBytes + length;
}

void Sorter::WriteRun() {
  if (count_ == 0) return;
  char* memory = memory_.get();
  RadixSort sort{memory, reinterpret_cast<uint32_t*>(memory + memorySize_ - count_ * kOffsetBytes),
                 reinterpret_cast<uint32_t*>(memory + AlignedToOffset(used_)), nullptr};
  sort.bytes = reinterpret_cast<uint8_t*>(sort.moved + count_);
  SortRecords(sort, count_);

  RunWriter writer(*this, reinterpret_cast<char*>(sort.bytes + count_));
  for (size_t k = 0; k < count_; ++k) {
    if (k + kPrefetchAhead < count_) __builtin_prefetch(memory + sort.offsets[k + kPrefetchAhead]);
    writer.Add(KeyAt(memory, sort.offsets[k]));
  }
  runs_.push_back(writer.Finish());
  ++runsFormed_;
  used_ = 0;
  count_ = 0;
}

// Stretches written one right after the other are one: a closed list whose lines
// are all header lines keeps its header block in one.
void Sorter::SetAside(std::string_view bytes) {
  if (bytes.empty()) return;
  WriteBlockAt(index_, end_, bytes);
  int64_t length = static_cast<int64_t>(bytes.size());
  if (!setAside_.empty() && setAside_.back().start + setAside_.back().length == end_)
    setAside_.back().length += length;
  else
    setAside_.push_back({end_, length});
  end_ += length;
}

std::string_view Sorter::ReadSetAside() {
  for (; setAsideRead_ < setAside_.size(); ++setAsideRead_, setAsideAt_ = 0) {
    const Stretch& part = setAside_[setAsideRead_];
    if (setAsideAt_ == part.length) continue;
    size_t count = static_cast<size_t>(std::min<int64_t>(part.length - setAsideAt_, kRunBuffer));
    char* buffer = memory_.get() + fanIn_ * kRunBuffer;  // the one beyond the merge's buffers
    if (ReadBlockAt(index_, part.start + setAsideAt_, buffer, count) != count)
      FatalError(Error::kMediaFailure, Concat({"ReadBytes ", FileName(index_)}));
    setAsideAt_ += static_cast<int64_t>(count);
    return {buffer, count};
  }
  return {};
}

void Sorter::RunWriter::Add(std::string_view key) {
  if (filled_ + kKeyLengthBytes + key.size() > kRunBuffer) WriteBlock();
  char* record = block_ + filled_;
  PutKeyLength(record, key.size());
  std::memcpy(record + kKeyLengthBytes, key.data(), key.size());
  filled_ += kKeyLengthBytes + key.size();
}

Sorter::Stretch Sorter::RunWriter::Finish() {
  WriteBlock();
  return {start_, sorter_.end_ - start_};
}

void Sorter::RunWriter::WriteBlock() {
  WriteBlockAt(sorter_.index_, sorter_.end_, std::string_view(block_, filled_));
  sorter_.end_ += static_cast<int64_t>(filled_);
  filled_ = 0;
}

}  // namespace rost::rostrim
