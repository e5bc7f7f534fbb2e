// Taking a line straight out of a stream's read buffer.
//
// fgets copies a line out of the stream's buffer; a caller that then needs
// the line's length must scan the copy again. When the whole line already
// lies in the buffer, these hand out the bytes where they are, with their
// length. They use the stream's read area (port::ReadArea); where that is
// out of reach they always decline and callers read with fgets.
//
// TakeBufferedPiece takes a line only when the buffer holds its LF within
// `limit` bytes. It then moves the stream past the line and returns true:
// the stream is where fgets with a limit above the line's length would
// leave it, and fgets would have stored exactly these bytes. Otherwise it
// returns false and leaves the stream as it was. The bytes stay valid until the next operation
// on the stream. No other thread may use the stream meanwhile.
#ifndef TQINDEX_IO_BUFFEREDLINE_H
#define TQINDEX_IO_BUFFEREDLINE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "port/Port.h"

namespace tqindex {

struct BufferedLine {
  const char* bytes = nullptr;
  size_t length = 0;    // up to and including the LF
  size_t readable = 0;  // bytes of the buffer that may be read from `bytes`
};

namespace detail {

// The unread bytes of the stream's buffer, at most `limit` of them; false
// when there are none or the stream has no such buffer.
inline bool BufferedBytes(FILE* stream, size_t limit, char** begin, size_t* count) {
  const char* end;
  if (!port::ReadArea(stream, begin, &end)) return false;
  *count = static_cast<size_t>(end - *begin);
  if (*count > limit) *count = limit;
  return true;
}

inline void Consume(FILE* stream, const char* begin, size_t length) {
  port::SetReadPosition(stream, begin + length);
}

// Length up to and including the first LF in the `count` bytes, or 0.
inline size_t LengthThroughLineFeed(const char* bytes, size_t count) {
  const void* lineFeed = std::memchr(bytes, '\n', count);
  return lineFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(lineFeed) - bytes) + 1
                             : 0;
}

}  // namespace detail

// Takes the line only; the caller stops at a zero byte on its own way
// through the bytes.
inline bool TakeBufferedPiece(FILE* stream, size_t limit, BufferedLine* line) {
  char* begin;
  size_t count;
  if (!detail::BufferedBytes(stream, limit, &begin, &count)) return false;
  const size_t length = detail::LengthThroughLineFeed(begin, count);
  if (length == 0) return false;
  line->bytes = begin;
  line->length = length;
  line->readable = count;
  detail::Consume(stream, begin, length);
  return true;
}

// The unread bytes of the stream's buffer, [*begin, *end), for a caller that
// judges the lines among them where they lie and moves the stream past each
// with SkipBuffered; false when there are none or the stream has no such
// buffer.
inline bool PeekBuffered(FILE* stream, const char** begin, const char** end) {
  char* bytes;
  if (!port::ReadArea(stream, &bytes, end)) return false;
  *begin = bytes;
  return true;
}

// Moves the stream to `at`, within the bytes that PeekBuffered gave.
inline void SkipBuffered(FILE* stream, const char* at) { port::SetReadPosition(stream, at); }

}  // namespace tqindex

#endif  // TQINDEX_IO_BUFFEREDLINE_H
