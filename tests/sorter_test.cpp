// rostrim's sorter on its own, over a sort index in a temporary directory: in
// small memories its keys form many runs, merged in several passes before the
// final merge, and must come back in the order of a plain sort of the keys filled
// with blanks to one width.
#include "sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "support/sort_model.h"
#include "support/unit_drive.h"

namespace rost::rostrim {
namespace {

using testing::UnitDirectory;

// The smallest memory the sorter takes (a merge of two runs), the fault programs'
// and the program's own.
constexpr size_t kLeastMemory = 3 * kRunBuffer;
constexpr size_t kSmallMemory = 128 * 1024;
constexpr size_t kProgramMemory = 4 * 1024 * 1024;

std::string WithoutTrailingBlanks(std::string key) {
  key.erase(key.find_last_not_of(' ') + 1);
  return key;
}

// The keys in order, worked out the plain way.
std::vector<std::string> SortedKeys(std::vector<std::string> keys) {
  size_t width = 0;
  for (const std::string& key : keys) width = std::max(width, key.size());
  for (std::string& key : keys) key.resize(width, ' ');
  std::sort(keys.begin(), keys.end());
  for (std::string& key : keys) key = WithoutTrailingBlanks(key);
  return keys;
}

std::vector<std::string> RandomKeys(int count, uint32_t seed) {
  std::vector<std::string> keys;
  for (const std::string& line : testing::RandomAddressLines(count, seed)) keys.push_back(testing::KeyOf(line));
  return keys;
}

std::vector<std::string> ReadKeys(Sorter& sorter) {
  std::vector<std::string> keys;
  for (std::string_view key; sorter.NextKey(key);) keys.emplace_back(key);
  return keys;
}

// The key record's length: two bytes, low byte first, for every length a key may have.
TEST(KeyRecord, LengthIsTwoBytesLowByteFirst) {
  const struct {
    size_t length;
    unsigned char low, high;
  } kCases[] = {{0, 0, 0},     {1, 1, 0},  {255, 255, 0},
                {256, 0, 1},   {300, 44, 1}, {kMaxTextLength, kMaxTextLength & 0xFF, kMaxTextLength >> 8}};
  for (const auto& c : kCases) {
    char record[2] = {};
    PutKeyLength(record, c.length);
    EXPECT_EQ(static_cast<unsigned char>(record[0]), c.low) << c.length;
    EXPECT_EQ(static_cast<unsigned char>(record[1]), c.high) << c.length;
    EXPECT_EQ(KeyLengthAt(record), c.length);
  }
}

class SorterTest : public ::testing::Test {
 protected:
  File NewIndex() { return CreateNewFile(files, dir.Dos("SORT.NDX"), OpenMode::RawBytes); }
  UnitDirectory dir;
  Disk files{testing::UnitHost()};
};

TEST_F(SorterTest, KeysComeBackInBlankFilledOrder) {
  std::vector<std::string> longest;  // records that fill a run nearly alone and a merge buffer wholly
  for (int k = 0; k < 12; ++k)
    longest.push_back(std::string(static_cast<size_t>(kMaxTextLength - k % 3), static_cast<char>('a' + k % 4)));
  std::vector<std::string> mixed = RandomKeys(3000, 12);
  mixed.insert(mixed.begin() + 100, longest.begin(), longest.end());
  std::vector<std::string> ends;     // trailing blanks, bytes below the blank, keys that end early
  for (const char* key : {"a", "a ", "a\t", "a\x01", "a!", "", "  ", "a  b", "a b", "ab", "a\xff", "a"})
    for (int k = 0; k < 1000; ++k) ends.push_back(key + std::to_string(k % 3 == 0 ? k : 0));
  // Keys whose first 32 bytes are all 255, as the merge sees a run that is done.
  for (int k = 0; k < 3000; ++k) ends.push_back(std::string(32 + k % 3, '\xff') + std::string(k % 2, '\xfe'));
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    size_t memory;
    size_t leastRuns;    // formed from the keys
    bool mergedBefore;   // runs merged before the final merge
  };
  const Case cases[] = {
      {"no key", {}, kLeastMemory, 0, false},
      {"one key", {"x@y"}, kLeastMemory, 1, false},
      {"random keys, two runs a merge", RandomKeys(40000, 705), kLeastMemory, 20, true},
      {"random keys, three runs a merge", RandomKeys(40000, 706), kSmallMemory, 10, true},
      {"longest keys among others", mixed, kLeastMemory, 6, true},
      {"all keys equal", std::vector<std::string>(20000, "same@key"), kLeastMemory, 3, true},
      {"key ends", ends, kLeastMemory, 2, true},
      // Runs this long are sorted on several threads; three runs are merged at once.
      {"the program's memory", RandomKeys(300000, 4), kProgramMemory, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sorter sorter(c.memory);
    sorter.Start(NewIndex());
    for (const std::string& key : c.keys) sorter.AddKey(key);
    sorter.Sort();
    EXPECT_GE(sorter.RunsFormed(), c.leastRuns);
    EXPECT_EQ(sorter.RunsMerged() > 0, c.mergedBefore);
    EXPECT_TRUE(ReadKeys(sorter) == SortedKeys(c.keys));
    std::string_view key;
    EXPECT_FALSE(sorter.NextKey(key)) << "after the last key";
    CloseAllFiles(files);
    DeleteFiles(files, dir.Dos("SORT.NDX"));
  }
}

// The header block's lines wait in the sort index between the runs, and come back
// whole and in order, also when read while the final merge is under way.
TEST_F(SorterTest, BytesSetAsideComeBackInOrder) {
  std::vector<std::string> keys = RandomKeys(20000, 1907);
  Sorter sorter(kLeastMemory);
  sorter.Start(NewIndex());
  std::string setAside;
  for (size_t k = 0; k < keys.size(); ++k) {
    sorter.AddKey(keys[k]);
    if (k % 2000 == 0) {
      // Some beyond a run buffer, some right after others.
      std::string bytes(k % 4000 == 0 ? 70000 : 300, static_cast<char>('a' + k % 26));
      sorter.SetAside(bytes);
      sorter.SetAside(std::to_string(k) + "\r\n");
      setAside += bytes + std::to_string(k) + "\r\n";
    }
  }
  sorter.Sort();
  ASSERT_GT(sorter.RunsMerged(), 0u);
  std::string_view first;
  ASSERT_TRUE(sorter.NextKey(first));
  std::string firstKey(first);
  std::string read;
  for (std::string_view part = sorter.ReadSetAside(); !part.empty(); part = sorter.ReadSetAside()) {
    EXPECT_LE(part.size(), kRunBuffer);
    read += part;
  }
  EXPECT_TRUE(read == setAside);
  std::vector<std::string> sorted = ReadKeys(sorter);
  sorted.insert(sorted.begin(), firstKey);
  EXPECT_TRUE(sorted == SortedKeys(keys));
}

// A scan that starts over (a closed list found late, a member file that changed)
// starts the sort again over the same sort index: nothing of the sort before is kept.
TEST_F(SorterTest, StartAgainDropsTheSortBefore) {
  Sorter sorter(kLeastMemory);
  File index = NewIndex();
  sorter.Start(index);
  for (const std::string& key : RandomKeys(20000, 1)) sorter.AddKey(key);
  sorter.SetAside("old header\r\n");
  sorter.Sort();
  std::string_view key;
  ASSERT_TRUE(sorter.NextKey(key));
  std::vector<std::string> again = RandomKeys(5000, 2);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sorter.Start(index);
    for (const std::string& key : again) sorter.AddKey(key);
    sorter.Sort();
    EXPECT_TRUE(sorter.ReadSetAside().empty());
    EXPECT_TRUE(ReadKeys(sorter) == SortedKeys(again));
  }
}

}  // namespace
}  // namespace rost::rostrim
