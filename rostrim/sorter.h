// The sort of the keys of a member file: runs formed in one memory of a fixed size,
// written to the sort index as sorted runs and merged, so that a list of any length
// is sorted in the same memory. The sort index also takes bytes set aside by its
// user (the header block beyond what the scan holds), kept apart from the runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "files.h"
#include "text.h"

namespace rost::rostrim {

// Keys compare as if the shorter were filled with blanks to the length of the
// longer: -1, 0 or 1. The merge and the run sort compare keys tens of millions
// of times: the bytes both have are compared inline, a word at a time.
int CompareKeyEnds(std::string_view left, std::string_view right);
inline int CompareKeys(std::string_view left, std::string_view right) {
  size_t common = left.size() < right.size() ? left.size() : right.size();
  if (int order = CompareText(left.substr(0, common), right.substr(0, common))) return order;
  return left.size() == right.size() ? 0 : CompareKeyEnds(left, right);
}

// A key record, in the sort's memory and in the runs of the sort index: the key's
// length (two bytes, low byte first), then the key text.
constexpr size_t kKeyLengthBytes = 2;
constexpr size_t kMaxKeyRecord = kKeyLengthBytes + kMaxTextLength;
static_assert(kMaxTextLength < 65536, "a key's length fits in its two bytes");
// The length at the start of a key record.
inline size_t KeyLengthAt(const char* record) {
  const auto* at = reinterpret_cast<const unsigned char*>(record);
  return static_cast<size_t>(at[0]) | static_cast<size_t>(at[1]) << 8;
}
inline void PutKeyLength(char* record, size_t length) {
  record[0] = static_cast<char>(length & 0xFF);
  record[1] = static_cast<char>(length >> 8);
}
// A run's read buffer in the merge, and the block that a run is written from:
// each holds the longest key record.
constexpr size_t kRunBuffer = 32 * 1024;
static_assert(kMaxKeyRecord <= kRunBuffer);

namespace sorter_detail {

// Keys of one popular domain share its name, "@" and often the start of the local
// part: 32 bytes held beside each run's key decide nearly every comparison without
// a look into the run's buffer.
// They are held as two numbers of 16 bytes each, in the keys' order.
using PrefixPart = unsigned __int128;
constexpr size_t kMergePrefixParts = 2;

// The merge's reader of one run, through its buffer in the sort's memory.
struct RunReader {
  int64_t next = 0, end = 0;        // the part of the run not yet read into the buffer
  char* buffer = nullptr;
  size_t from = 0, to = 0;          // bytes read and not yet taken
  std::string_view key;             // the run's smallest key not yet taken
  // Its first bytes, blank-filled; all at their largest once the run is done.
  PrefixPart prefix[kMergePrefixParts] = {};
  bool done = false;
};

struct Merge {
  std::vector<RunReader> readers;
  std::vector<size_t> tree;         // [0]: the reader with the smallest key; then the losers
  bool started = false;
};

}  // namespace sorter_detail

// Used in this order: Start, then AddKey and SetAside as the keys come, Sort, then
// NextKey until it is false and ReadSetAside until it is empty. Start again begins
// a new sort over the same memory. A failing read or write of the sort index ends
// the run through the fatal error report.
class Sorter {
 public:
  // The memory is taken at the first Start. Its size sets how many keys a run
  // holds and how many runs one merge reads (one run buffer each, and one more).
  explicit Sorter(size_t memorySize);

  // A new sort into `index`, a sort index open for raw bytes that this sort alone
  // writes, from its first byte on; whatever it held is dropped.
  void Start(File index);
  // A key of at most kMaxTextLength bytes. Trailing blanks are dropped: they are
  // the same as the fill of a shorter key, so keys that compare equal come back
  // as the same bytes.
  void AddKey(std::string_view key) {
    AddKeyMade(key.size(), [key](char* room) { return std::copy(key.begin(), key.end(), room); });
  }
  // The same for the key that `make` writes into the room it is handed, at most
  // `length` bytes, and whose end it returns. The scan makes its keys so: a key
  // built elsewhere and copied would be read back while its bytes are still on
  // their way to memory, which costs more than the copy (about a twelfth of the
  // time of a run over ten million addresses).
  template <typename Make>
  void AddKeyMade(size_t length, Make make) {
    char* room = KeyRoom(length);
    EndKey(room, make(room));
  }
  // Bytes of any length written to the sort index now, and read back by
  // ReadSetAside in the order they came.
  void SetAside(std::string_view bytes);
  // After the last key: the last run is sorted and written, and the oldest runs
  // are merged into longer ones until one merge reads them all.
  void Sort();
  // After Sort: the next key in order, false once every key has been read. The key
  // stays valid until the next call.
  [[nodiscard]] bool NextKey(std::string_view& key);
  // After Sort, at any time: the next block of the bytes set aside, empty once
  // they are all read.
  [[nodiscard]] std::string_view ReadSetAside();

  // What the last sort did: the sorted runs it formed from the keys, and the runs
  // it wrote by merging others before the final merge.
  size_t RunsFormed() const { return runsFormed_; }
  size_t RunsMerged() const { return runsMerged_; }

 private:
  struct Stretch {
    int64_t start = 0;
    int64_t length = 0;
  };
  using Merge = sorter_detail::Merge;

  // Writes records, in the order given, as one new run at the end of the sort
  // index, through a block of kRunBuffer bytes.
  class RunWriter {
   public:
    RunWriter(Sorter& sorter, char* block) : sorter_(sorter), block_(block), start_(sorter.end_) {}
    void Add(std::string_view key);
    // Writes what is left in the block; the run is then complete.
    Stretch Finish();

   private:
    void WriteBlock();
    Sorter& sorter_;
    char* block_;
    size_t filled_ = 0;
    int64_t start_;
  };

  bool RecordFits(size_t keyLength) const;
  char* KeyRoom(size_t length);         // a full run is sorted and written first
  void EndKey(char* key, char* end);
  void WriteRun();                      // sorts the records gathered, as the next run
  void MergeFirstRuns(size_t count);    // into one run at the end
  void StartMerge(Merge& merge, size_t runCount);
  bool NextKeyOf(Merge& merge, std::string_view& key);

  const size_t memorySize_;
  const size_t fanIn_;                  // the runs one merge reads
  std::unique_ptr<char[]> memory_;
  File index_;
  int64_t end_ = 0;                     // where the next run or bytes set aside go
  std::vector<Stretch> runs_;
  std::vector<Stretch> setAside_;
  size_t setAsideRead_ = 0;             // stretches read back whole
  int64_t setAsideAt_ = 0;              // where the read of the next stretch stands
  // The run being formed: key records from the start of the memory, their offsets
  // from its end.
  size_t used_ = 0;
  size_t count_ = 0;
  size_t runsFormed_ = 0;
  size_t runsMerged_ = 0;
  std::optional<Merge> merge_;          // the final merge, begun at the first NextKey
};

}  // namespace rost::rostrim
