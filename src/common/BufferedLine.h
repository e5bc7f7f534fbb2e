// Taking a line straight out of a stream's read buffer.
//
// fgets copies a line out of the stream's buffer; a caller that then needs
// the line's length must scan the copy again. When the whole line already
// lies in the buffer, this hands out the bytes where they are, with their
// length and the length of their text, found in one pass. It uses the get
// area fields of the system library's FILE that its own getc_unlocked
// expands to; elsewhere it always declines and callers read with fgets.
#ifndef TQINDEX_COMMON_BUFFEREDLINE_H
#define TQINDEX_COMMON_BUFFEREDLINE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tqindex {

struct BufferedLine {
  const char* bytes = nullptr;
  size_t length = 0;      // up to and including the LF
  size_t textLength = 0;  // before the first zero byte, or `length`
};

namespace detail {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0AULL;

// The high bit of every byte of `word` that is zero, and no other bit. No
// carry crosses a byte, so every byte is judged on its own.
inline uint64_t ZeroBytes(uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

// Index, in memory order, of the first byte marked by ZeroBytes.
inline size_t FirstMarkedByte(uint64_t marks) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<size_t>(__builtin_clzll(marks)) / 8;
#else
  return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
#endif
}

// Index of the first LF or zero byte in bytes[0, count), or count. Lines are
// short, so eight bytes at a time beats two calls of memchr.
inline size_t FindLineFeedOrZero(const char* bytes, size_t count) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    const uint64_t marks = ZeroBytes(word) | ZeroBytes(word ^ kLineFeeds);
    if (marks != 0) return i + FirstMarkedByte(marks);
  }
  for (; i < count; ++i) {
    if (bytes[i] == '\n' || bytes[i] == '\0') return i;
  }
  return count;
}

}  // namespace detail

// When the stream's buffer holds the next LF within `limit` bytes, hands
// out the bytes up to and including it, moves the stream past them and
// returns true: the stream is then where fgets with a limit above the line's
// length would leave it, and fgets would have stored these bytes. Otherwise
// returns false and leaves the stream as it was. The bytes stay valid until
// the next operation on the stream. No other thread may use the stream
// meanwhile.
inline bool TakeBufferedLine(FILE* stream, size_t limit, BufferedLine* line) {
#if defined(__GLIBC__)
  char* begin = stream->_IO_read_ptr;
  const char* end = stream->_IO_read_end;
  if (begin == nullptr || end <= begin) return false;
  size_t available = static_cast<size_t>(end - begin);
  if (available > limit) available = limit;
  const size_t stop = detail::FindLineFeedOrZero(begin, available);
  if (stop == available) return false;
  size_t length = stop + 1;
  if (begin[stop] == '\0') {
    const void* lineFeed = std::memchr(begin + stop, '\n', available - stop);
    if (lineFeed == nullptr) return false;
    length = static_cast<size_t>(static_cast<const char*>(lineFeed) - begin) + 1;
  }
  line->bytes = begin;
  line->length = length;
  line->textLength = begin[stop] == '\0' ? stop : length;
  stream->_IO_read_ptr = begin + length;
  return true;
#else
  (void)stream;
  (void)limit;
  (void)line;
  return false;
#endif
}

}  // namespace tqindex

#endif  // TQINDEX_COMMON_BUFFEREDLINE_H
