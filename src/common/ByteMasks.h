// Judging eight bytes at a time: masks with the high bit of each byte of a
// 64-bit word that passes a test. No carry crosses from one byte to the
// next, so every byte is judged on its own and the first marked byte is
// exact on either byte order.
#ifndef TQINDEX_COMMON_BYTEMASKS_H
#define TQINDEX_COMMON_BYTEMASKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "port/Port.h"

namespace tqindex {

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kLow7Bits = 0x7F * kEveryByte;

inline uint64_t LoadWord(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The bytes of `word` below `limit` (1 to 128).
inline uint64_t BytesBelow(uint64_t word, unsigned limit) {
  return ~(((word & kLow7Bits) + (0x80 - limit) * kEveryByte) | word | kLow7Bits);
}

inline uint64_t ZeroBytes(uint64_t word) { return BytesBelow(word, 1); }

inline uint64_t BytesEqualTo(uint64_t word, unsigned char value) {
  return ZeroBytes(word ^ (value * kEveryByte));
}

// Index, in memory order, of the first byte marked in `marks` (not 0).
inline size_t FirstMarkedByte(uint64_t marks) {
  if constexpr (port::kBigEndian) return static_cast<size_t>(__builtin_clzll(marks)) / 8;
  return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
}

// `marks` without those of the first `count` bytes in memory order (0 to 7).
inline uint64_t MarksFromByte(uint64_t marks, size_t count) {
  if constexpr (port::kBigEndian) return marks & (~uint64_t{0} >> (8 * count));
  return marks & (~uint64_t{0} << (8 * count));
}

// `marks` (not 0) without its first marked byte in memory order.
inline uint64_t WithoutFirstMark(uint64_t marks) {
  if constexpr (port::kBigEndian) return marks & ~(uint64_t{1} << (63 - __builtin_clzll(marks)));
  return marks & (marks - 1);
}

// The bytes of `word` that are no decimal digit.
inline uint64_t NonDigitBytes(uint64_t word) {
  return BytesBelow(word, '0') | (~BytesBelow(word, '9' + 1) & ~kLow7Bits);
}

// Whether the eight bytes of `word` are all decimal digits: a byte is one
// when its high half is 3 and stays 3 after adding 6, and adding 6 to a
// byte whose high half is 3 carries into no other byte.
inline bool AllDigits(uint64_t word) {
  constexpr uint64_t kHighHalves = 0xF0 * kEveryByte;
  constexpr uint64_t kDigitHighHalves = 0x30 * kEveryByte;
  return (word & kHighHalves) == kDigitHighHalves &&
         ((word + 6 * kEveryByte) & kHighHalves) == kDigitHighHalves;
}

// The number that eight decimal digits in `word` spell, the first digit
// first in memory. Pairs of digits, then pairs of pairs, are combined by
// multiplication instead of one digit at a time.
inline uint64_t EightDigitsValue(uint64_t word) {
  if constexpr (port::kBigEndian) word = __builtin_bswap64(word);  // the first digit lowest
  word -= '0' * kEveryByte;
  word = word * 10 + (word >> 8);
  // Bytes 0 and 4 now hold the first and third pair of digits, bytes 2 and
  // 6 the second and fourth; the products sum them in the upper half.
  const uint64_t kPairBytes = 0x000000FF000000FFULL;
  return ((word & kPairBytes) * (100 + (1000000ULL << 32)) +
          ((word >> 16) & kPairBytes) * (1 + (10000ULL << 32))) >>
         32;
}

namespace detail {

// The index of the first byte of bytes[0, count) that `marked` marks in its
// word, or count; eight bytes at a time.
template <typename Marks>
inline size_t FindMarkedByWords(const char* bytes, size_t count, Marks marked) {
  if (count < sizeof(uint64_t)) {
    uint64_t word = 0;  // the bytes past `count` read as zero, which stops there
    std::memcpy(&word, bytes, count);
    const uint64_t marks = marked(word);
    const size_t stop = FirstMarkedByte(marks);
    return stop < count ? stop : count;
  }
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
    const uint64_t marks = marked(LoadWord(bytes + i));
    if (marks != 0) return i + FirstMarkedByte(marks);
  }
  if (i == count) return count;
  const size_t last = count - sizeof(uint64_t);
  const uint64_t marks = MarksFromByte(marked(LoadWord(bytes + last)), i - last);
  return marks != 0 ? last + FirstMarkedByte(marks) : count;
}

// LF and zero bytes. One test for bytes below 0x0B passes over most words;
// only a word that holds one (TAB among them) is looked at for the two.
inline uint64_t LineFeedOrZeroMarks(uint64_t word) {
  if (BytesBelow(word, '\n' + 1) == 0) return 0;
  return ZeroBytes(word) | BytesEqualTo(word, '\n');
}

// CR, LF and zero bytes, tested as LineFeedOrZeroMarks tests.
inline uint64_t LineBreakOrZeroMarks(uint64_t word) {
  if (BytesBelow(word, '\r' + 1) == 0) return 0;
  return ZeroBytes(word) | BytesEqualTo(word, '\n') | BytesEqualTo(word, '\r');
}

// FindMarkedByWords a group of port::kByteGroup bytes at a time, for
// `count` of a group or more. Inlined: it runs once per line read, for few
// groups each.
template <typename Bits>
inline __attribute__((always_inline)) size_t FindMarkedByGroups(const char* bytes, size_t count,
                                                                Bits marked) {
  constexpr size_t kGroup = port::kByteGroup;
  if (count <= 2 * kGroup) {
    // The short texts of keys and values: the first group, then the group
    // that ends at `count`, whose bytes before kGroup the first one passed.
    const unsigned first = marked(bytes);
    if (first != 0) return static_cast<size_t>(__builtin_ctz(first));
    const unsigned last = marked(bytes + count - kGroup);
    return last != 0 ? count - kGroup + static_cast<size_t>(__builtin_ctz(last)) : count;
  }
  size_t i = 0;
  // Two groups in one test first: most lines end within them.
  for (; i + 2 * kGroup <= count; i += 2 * kGroup) {
    const unsigned bits = marked(bytes + i) | (marked(bytes + i + kGroup) << kGroup);
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  for (; i + kGroup <= count; i += kGroup) {
    const unsigned bits = marked(bytes + i);
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  if (i == count) return count;
  const size_t last = count - kGroup;
  const unsigned bits = marked(bytes + last) >> (i - last);
  return bits != 0 ? i + static_cast<size_t>(__builtin_ctz(bits)) : count;
}

}  // namespace detail

// Index of the first LF or zero byte in bytes[0, count), or count. For the
// short texts of records and lines, a group of bytes at a time beats two
// calls of memchr; the last group, when not whole, is the group that ends at
// `count`, and a text shorter than a group is judged by the bytes it has.
// Nothing outside bytes[0, count) is read.
inline __attribute__((always_inline)) size_t FindLineFeedOrZero(const char* bytes, size_t count) {
  if (port::kFastByteGroup && count >= port::kByteGroup)
    return detail::FindMarkedByGroups(bytes, count, port::LineFeedOrZeroBits);
  return detail::FindMarkedByWords(bytes, count, detail::LineFeedOrZeroMarks);
}

// Bytes judged at once by LineFeedOrZeroWindow.
constexpr size_t kLineWindow = 4 * port::kByteGroup;

// The kLineWindow bytes at `bytes` as the record walk judges them: where a
// record's two short lines lie in the window, its LFs give the ends of
// both, and a zero byte anywhere in it leaves the record to the line
// reader. Only for port::kFastByteGroup; elsewhere callers search line by
// line.
struct LineWindowMarks {
  uint64_t lineFeeds;  // bit i set for each LF byte i
  bool anyZero;
};

// Each group is loaded once; the zero bytes of all four are found in their
// byte-wise minimum, with one test.
inline __attribute__((always_inline)) LineWindowMarks MarkLineWindow(const char* bytes) {
  static_assert(kLineWindow == 4 * port::kByteGroup, "four groups");
  constexpr size_t kGroup = port::kByteGroup;
  const port::ByteGroup g0 = port::LoadGroup(bytes);
  const port::ByteGroup g1 = port::LoadGroup(bytes + kGroup);
  const port::ByteGroup g2 = port::LoadGroup(bytes + 2 * kGroup);
  const port::ByteGroup g3 = port::LoadGroup(bytes + 3 * kGroup);
  const auto lineFeedBits = [](const port::ByteGroup& group, size_t i) {
    return uint64_t{port::MarkedBits(port::MarkLineFeeds(group))} << (i * kGroup);
  };
  const port::ByteGroup lowest =
      port::LowerBytes(port::LowerBytes(g0, g1), port::LowerBytes(g2, g3));
  return LineWindowMarks{
      lineFeedBits(g0, 0) | lineFeedBits(g1, 1) | lineFeedBits(g2, 2) | lineFeedBits(g3, 3),
      port::MarkedBits(port::MarkZeros(lowest)) != 0};
}

// Index of the first CR, LF or zero byte in bytes[0, count), or count, as
// FindLineFeedOrZero finds its bytes.
inline size_t FindLineBreakOrZero(const char* bytes, size_t count) {
  if (port::kFastByteGroup && count >= port::kByteGroup)
    return detail::FindMarkedByGroups(bytes, count, port::LineBreakOrZeroBits);
  return detail::FindMarkedByWords(bytes, count, detail::LineBreakOrZeroMarks);
}

}  // namespace tqindex

#endif  // TQINDEX_COMMON_BYTEMASKS_H
