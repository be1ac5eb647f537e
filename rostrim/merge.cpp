// The merge of the sorted runs of the sort index: one small read buffer per run,
// in the sort's memory, and a loser tree that finds the run with the smallest
// key in as many comparisons as the tree has levels. NextKey hands out the keys
// of the final merge as it goes; when the runs are more than can be read at once,
// Sort first merges the oldest of them into longer runs at the end of the sort
// index.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "files.h"
#include "sorter.h"
#include "text.h"
#include "words.h"

namespace rost::rostrim {

namespace {

using sorter_detail::kMergePrefixParts;
using sorter_detail::PrefixPart;
using sorter_detail::Merge;
using sorter_detail::RunReader;
constexpr size_t kPrefixBytes = kMergePrefixParts * sizeof(PrefixPart);

[[noreturn]] void BrokenRun(const File& index) {
  // The index holds nothing but what this run wrote through its own descriptor.
  FatalError(Error::kBadValue, Concat({"ReadBytes ", FileName(index)}));
}

// Takes the reader's next key, reading more of its run when the buffer does not
// hold the whole record.
void AdvanceReader(File& index, RunReader& reader) {
  size_t held = reader.to - reader.from;
  auto recordLength = [&] { return kKeyLengthBytes + KeyLengthAt(reader.buffer + reader.from); };
  if (held < kKeyLengthBytes || held < recordLength()) {
    if (held == 0 && reader.next == reader.end) {
      reader.done = true;
      reader.key = {};
      std::fill(std::begin(reader.prefix), std::end(reader.prefix), ~PrefixPart(0));
      return;
    }
    std::memmove(reader.buffer, reader.buffer + reader.from, held);
    int64_t room = static_cast<int64_t>(kRunBuffer - held);
    size_t wanted = static_cast<size_t>(std::min(room, reader.end - reader.next));
    size_t got = ReadBlockAt(index, reader.next, reader.buffer + held, wanted);
    if (got != wanted) BrokenRun(index);
    reader.next += static_cast<int64_t>(got);
    reader.from = 0;
    reader.to = held + got;
    held = reader.to;
    if (held < kKeyLengthBytes || held < recordLength() || recordLength() > kMaxKeyRecord) BrokenRun(index);
  }
  size_t length = recordLength();
  reader.key = std::string_view(reader.buffer + reader.from + kKeyLengthBytes, length - kKeyLengthBytes);
  reader.from += length;
  // The run's next key is read when the run wins again, which among many runs is
  // seldom soon: asked for now, it is there by then.
  __builtin_prefetch(reader.buffer + reader.from);
  __builtin_prefetch(reader.buffer + reader.from + 32);
  // The first bytes are read whole, also beyond a shorter key: the sort's memory
  // goes on for a run buffer after every buffer a merge reads from (the next one,
  // or the one that takes a merged run or is spare). The bytes past the key's end
  // are then made blanks.
  constexpr uint64_t kBlanks = EachByte(kBlank);
  uint64_t words[kPrefixBytes / kWordBytes];
  for (size_t w = 0; w < std::size(words); ++w) {
    size_t start = w * kWordBytes;
    size_t inKey = reader.key.size() > start ? std::min(reader.key.size() - start, kWordBytes) : 0;
    uint64_t kept = inKey == kWordBytes ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * inKey));
    words[w] = (WordInByteOrder(reader.key.data() + start) & kept) | (kBlanks & ~kept);
  }
  for (size_t part = 0; part < kMergePrefixParts; ++part)
    reader.prefix[part] = PrefixPart(words[2 * part]) << 64 | words[2 * part + 1];
}

// Keys whose first bytes all tie, or a reader that is done, which sorts after every
// other.
bool TiedBefore(const RunReader& a, const RunReader& b) {
  if (a.done || b.done) return b.done && !a.done;
  size_t ka = std::min(kPrefixBytes, a.key.size()), kb = std::min(kPrefixBytes, b.key.size());
  return CompareKeys(a.key.substr(ka), b.key.substr(kb)) < 0;
}

// Most keys differ in their first bytes (domain, "@" and the start of the local
// part): two comparisons of numbers, without a jump, decide. Which way a key goes
// up the tree is as good as random, and a jump there would be mispredicted half
// of the time.
[[gnu::always_inline]] inline bool Before(const Merge& merge, size_t left, size_t right) {
  const RunReader& a = merge.readers[left];
  const RunReader& b = merge.readers[right];
  bool sameStart = a.prefix[0] == b.prefix[0];
  bool tied = sameStart & (a.prefix[1] == b.prefix[1]);
  if (__builtin_expect(tied, 0)) return TiedBefore(a, b);
  return (a.prefix[0] < b.prefix[0]) | (sameStart & (a.prefix[1] < b.prefix[1]));
}

// The leaves of the tree (the readers) stand at places k to 2k - 1 of a tree of
// k - 1 inner places, place p having the children 2p and 2p + 1.
void BuildTree(Merge& merge) {
  size_t k = merge.readers.size();
  std::vector<size_t> winners(2 * k);
  for (size_t r = 0; r < k; ++r) winners[k + r] = r;
  merge.tree.assign(k, 0);
  for (size_t p = k - 1; p >= 1; --p) {
    size_t a = winners[2 * p], b = winners[2 * p + 1];
    if (Before(merge, b, a)) std::swap(a, b);
    winners[p] = a;
    merge.tree[p] = b;
  }
  merge.tree[0] = winners[1];
}

// After the winner has taken its next key it plays its way up again.
void ReplayWinner(Merge& merge) {
  size_t k = merge.readers.size();
  size_t winner = merge.tree[0];
  for (size_t p = (winner + k) / 2; p >= 1; p /= 2) {
    // Which one goes on up is picked by arithmetic, which the compiler keeps
    // free of jumps.
    size_t loser = merge.tree[p];
    size_t swap = (winner ^ loser) & (size_t{0} - Before(merge, loser, winner));
    merge.tree[p] = loser ^ swap;
    winner ^= swap;
  }
  merge.tree[0] = winner;
}

}  // namespace

// Runs beyond what one merge reads at once are merged first, the oldest ones
// together, only as many as bring the count down to the merge's reach: with up
// to twice that many runs, a single pass over a part of the keys.
void Sorter::Sort() {
  WriteRun();
  while (runs_.size() > fanIn_) MergeFirstRuns(std::min(fanIn_, runs_.size() - fanIn_ + 1));
}

// The merged run takes the place of the first `count` at the end of the list of
// runs; its writer's block is the buffer after theirs.
void Sorter::MergeFirstRuns(size_t count) {
  Merge merge;
  StartMerge(merge, count);
  RunWriter writer(*this, memory_.get() + count * kRunBuffer);
  for (std::string_view key; NextKeyOf(merge, key);) writer.Add(key);
  Stretch merged = writer.Finish();
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(count));
  runs_.push_back(merged);
  ++runsMerged_;
}

void Sorter::StartMerge(Merge& merge, size_t runCount) {
  // Each run read takes one buffer of the sort's memory.
  if (runCount > fanIn_) FatalError(Error::kBadValue, "SortIndexFile");
  merge.readers.assign(runCount, RunReader());
  merge.started = false;
  for (size_t r = 0; r < runCount; ++r) {
    RunReader& reader = merge.readers[r];
    reader.next = runs_[r].start;
    reader.end = reader.next + runs_[r].length;
    reader.buffer = memory_.get() + r * kRunBuffer;
    AdvanceReader(index_, reader);
  }
  if (runCount > 0) BuildTree(merge);
}

bool Sorter::NextKeyOf(Merge& merge, std::string_view& key) {
  if (merge.readers.empty()) return false;
  if (merge.started) {
    AdvanceReader(index_, merge.readers[merge.tree[0]]);
    ReplayWinner(merge);
  }
  merge.started = true;
  const RunReader& winner = merge.readers[merge.tree[0]];
  if (winner.done) return false;
  key = winner.key;
  return true;
}

bool Sorter::NextKey(std::string_view& key) {
  if (!merge_) StartMerge(merge_.emplace(), runs_.size());
  return NextKeyOf(*merge_, key);
}

}  // namespace rost::rostrim
