// The one way a line is taken where it lies in a stream's read buffer.
//
// fgets copies a line out of the stream's buffer; a caller that then needs
// the line's length and its text must scan the copy again. When the whole
// line already lies in the buffer, FindStoredLine finds what fgets would
// store of it, and where its text ends, in the bytes where they are. The
// buffer is the stream's read area (port::ReadArea); where that is out of
// reach nothing is taken and callers read with fgets. The bytes stay valid
// until the next operation on the stream. No other thread may use the
// stream meanwhile.
#ifndef TQINDEX_IO_STOREDLINE_H
#define TQINDEX_IO_STOREDLINE_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/ByteMasks.h"
#include "port/Port.h"

namespace tqindex {

// The line at `at` among the unread bytes [at, end) of a stream's read
// area, when its LF comes within them and within the first `limit` bytes.
// Then fgets with a larger limit would store exactly these bytes, `*stored`
// of them, and the first zero byte among them is at `*zeroStop` (or none:
// `*stored`); else false, and the line is left to fgets. Callers move the
// stream past what they take.
inline __attribute__((always_inline)) bool FindStoredLine(const char* at, const char* end,
                                                          size_t limit, size_t* stored,
                                                          size_t* zeroStop) {
  const size_t left = static_cast<size_t>(end - at);
  const size_t count = left < limit ? left : limit;
  const size_t stop = tqindex::FindLineFeedOrZero(at, count);
  if (stop == count) return false;
  *zeroStop = stop;
  if (at[stop] == '\n') {
    *stored = *zeroStop = stop + 1;
    return true;
  }
  const void* lineFeed = std::memchr(at + stop, '\n', count - stop);
  if (lineFeed == nullptr) return false;
  *stored = static_cast<size_t>(static_cast<const char*>(lineFeed) - at) + 1;
  return true;
}

// A line that FindStoredLine found.
struct AreaLine {
  const char* bytes = nullptr;
  size_t stored = 0;
  size_t zeroStop = 0;
};

// Takes the stream's next line where it lies, when FindStoredLine finds it
// in the read area within `limit` bytes, and moves the stream past it, as
// fgets would; false, with the stream left as it was, otherwise.
inline __attribute__((always_inline)) bool TakeStreamLine(FILE* stream, size_t limit,
                                                          AreaLine* line) {
  char* begin;
  const char* end;
  if (!port::ReadArea(stream, &begin, &end) ||
      !FindStoredLine(begin, end, limit, &line->stored, &line->zeroStop))
    return false;
  line->bytes = begin;
  port::SetReadPosition(stream, begin + line->stored);
  return true;
}

}  // namespace tqindex

#endif  // TQINDEX_IO_STOREDLINE_H
