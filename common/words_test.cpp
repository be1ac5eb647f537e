/*
 * Checks the word functions against answers worked out byte by byte. Two tests try every byte
 * value at each place in a word of 'x' with awkward neighbours, so that a carry or borrow leaking
 * out of a byte shows. The others check where marks are found and how words compare. The tests
 * share no state and need no order.
 */
#include "words.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace rost {
namespace {

// Eight bytes of `fill` with `byte` at `at` and, where a borrow or a carry could
// reach it, `neighbour` just after.
std::string Bytes(char fill, size_t at, char byte, char neighbour) {
  std::string bytes(kWordBytes, fill);
  bytes[at] = byte;
  // At the last place, 7, there is no byte after it, and `neighbour` goes unused.
  if (at + 1 < kWordBytes) bytes[at + 1] = neighbour;
  return bytes;
}

// The neighbours that break the usual faults: a 1 after a 0 borrows from it, 0x80
// and 0xFF carry or hold a high bit of their own.
constexpr unsigned char kNeighbours[] = {0x00, 0x01, 0x20, 0x7F, 0x80, 0xFF};

TEST(Words, ZeroBytesMarksExactlyTheZeroBytes) {
  for (size_t at = 0; at < kWordBytes; ++at)
    for (int value = 0; value < 256; ++value)
      for (unsigned char neighbour : kNeighbours) {
        std::string bytes = Bytes('x', at, static_cast<char>(value), static_cast<char>(neighbour));
        std::string marks(kWordBytes, 0);
        // Stored back the way it was read, mark k lies over byte k on either byte order.
        PutWord(marks.data(), ZeroBytes(WordAt(bytes.data())));
        for (size_t k = 0; k < kWordBytes; ++k)
          EXPECT_EQ(marks[k], bytes[k] == 0 ? '\x80' : 0)
              << "byte " << value << " at " << at << ", neighbour " << int{neighbour} << ": mark " << k;
      }
}

TEST(Words, FirstMarkOfBytesBelowIsTheFirstByteBelow) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "used on little-endian machines only";
  // 'x' is 0x78: not below 0x20, so only the placed bytes can match, but below 0x80, so the
  // filling matches too.
  for (unsigned char limit : {0x20, 0x80})
    for (size_t at = 0; at < kWordBytes; ++at)
      for (int value = 0; value < 256; ++value)
        for (unsigned char neighbour : kNeighbours) {
          std::string bytes = Bytes('x', at, static_cast<char>(value), static_cast<char>(neighbour));
          size_t first = 0;
          while (first < kWordBytes && static_cast<unsigned char>(bytes[first]) >= limit) ++first;
          uint64_t marks = BytesBelow(WordAt(bytes.data()), limit);
          // With limit 0x20, 0x1F at 3 borrows from a 0x20 at 4 and marks it falsely; the first
          // mark is still 3.
          EXPECT_EQ(marks == 0 ? kWordBytes : FirstMarkedByte(marks), first)
              << "limit " << int{limit} << ", byte " << value << " at " << at << ", neighbour " << int{neighbour};
        }
}

TEST(Words, MarkedBytesAreFoundWhereTheyLieInMemory) {
  for (size_t first = 0; first < kWordBytes; ++first)
    for (size_t last = first; last < kWordBytes; ++last) {
      std::string bytes(kWordBytes, 0);
      bytes[first] = bytes[last] = static_cast<char>(0x80);
      uint64_t marks = WordAt(bytes.data());
      EXPECT_EQ(FirstMarkedByte(marks), first) << first << " and " << last;
      EXPECT_EQ(LastMarkedByte(marks), last) << first << " and " << last;
    }
}

TEST(Words, WordsInByteOrderCompareAsTheirBytes) {
  // Strictly rising as unsigned bytes: "abcdefh\x01" follows "abcdefgi" though its last byte is
  // smaller, and 0x80 follows 0x7F, which a signed comparison would turn round.
  const std::string sorted[] = {std::string(kWordBytes, 0), "abcdefgh", "abcdefgi", "abcdefh\x01",
                                "b\x01\x01\x01\x01\x01\x01\x01", "\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                                std::string("\x80\0\0\0\0\0\0\0", kWordBytes), std::string(kWordBytes, '\xFF')};
  for (size_t k = 0; k + 1 < std::size(sorted); ++k) {
    ASSERT_EQ(sorted[k].size(), kWordBytes);
    EXPECT_LT(WordInByteOrder(sorted[k].data()), WordInByteOrder(sorted[k + 1].data())) << k;
  }
}

}  // namespace
}  // namespace rost
