// Eight bytes at a time: the loops over long texts (lines, keys, runs of blanks)
// read a word of eight bytes as one number and test all its bytes at once. A test
// marks a byte by setting its high bit; where the marked byte lies in memory
// depends on the byte order of the machine, which only these functions know.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rost {

constexpr size_t kWordBytes = sizeof(uint64_t);
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x80 * kEachByte;

// A word whose eight bytes are all `byte`.
constexpr uint64_t EachByte(unsigned char byte) { return byte * kEachByte; }

// The eight bytes at `bytes`, as they lie in memory.
inline uint64_t WordAt(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, kWordBytes);
  return word;
}

inline void PutWord(char* bytes, uint64_t word) { std::memcpy(bytes, &word, kWordBytes); }

// A word read by WordAt as a number whose order is the order of its bytes, the
// first the highest.
inline uint64_t InByteOrder(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

inline uint64_t WordInByteOrder(const char* bytes) { return InByteOrder(WordAt(bytes)); }

// Marks exactly the bytes of `word` that are 0: below 128 the sum carries into no
// other byte, so that only a byte that was 0 keeps its high bit clear.
inline uint64_t ZeroBytes(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F * kEachByte;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Marks the bytes of `word` below `limit` (1 to 128): the subtraction sets a byte's
// high bit where it borrows, and a borrow runs on into more significant bytes only,
// so the least significant mark is true and those above it may be false. On a
// little-endian machine that is the first mark in memory (FirstMarkedByte).
inline uint64_t BytesBelow(uint64_t word, unsigned char limit) {
  return (word - EachByte(limit)) & ~word & kHighBits;
}

// Where in memory, 0 to 7, the first and the last byte marked in `marks` lie;
// `marks` holds at least one mark.
inline size_t FirstMarkedByte(uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(marks)) / 8;
  return static_cast<size_t>(std::countl_zero(marks)) / 8;
}

inline size_t LastMarkedByte(uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(63 - std::countl_zero(marks)) / 8;
  return static_cast<size_t>(63 - std::countr_zero(marks)) / 8;
}

}  // namespace rost
