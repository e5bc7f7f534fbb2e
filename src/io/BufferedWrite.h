// Storing records straight into a stream's write buffer, and handing the
// kernel whole records only.
//
// fwrite stores into the stream's buffer piece by piece, with a call and its
// checks for each piece, and passes on a buffer that fills up in the middle
// of a record. When a whole record fits in the room the buffer has left, a
// writer can store it there directly; when it does not, the buffer goes out
// first, and a record larger than the buffer goes out in a write of its own.
// This uses the stream's write area (port::WriteArea). Where that is out of
// reach the buffer's room is unknown: the writer then keeps an appending
// stream's records in a buffer of its own (index_metadata/RecordBuffer.h),
// and others pass theirs to fwrite.
#ifndef TQINDEX_IO_BUFFEREDWRITE_H
#define TQINDEX_IO_BUFFEREDWRITE_H

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "port/ErrnoKeeper.h"
#include "port/Port.h"

namespace tqindex {

// Where `total` bytes can go in the stream's buffer, or null when it has
// less room left: a stream that has not started writing, or that passes on
// every line or byte at once, has none. Bytes stored there count as written,
// exactly as fwrite would have stored them, once CommitBuffered is called.
// No other thread may use the stream meanwhile.
inline char* BufferedRoom(FILE* stream, size_t total) {
  char* at;
  const char* end;
  if (!port::WriteArea(stream, &at, &end) || static_cast<size_t>(end - at) < total) return nullptr;
  return at;
}

// Counts the bytes stored from BufferedRoom's answer up to `end` as written.
inline void CommitBuffered(FILE* stream, char* end) { port::SetWritePosition(stream, end); }

// For a record of `total` bytes that BufferedRoom found no room for: sends
// the bytes the buffer holds on to the kernel, and then returns where the
// record can go in the emptied buffer, or null when it must go out by itself
// through WriteWhole. Sets *failed (with the stream's error indicator) when
// the buffer's bytes could not be written.
//
// Afterwards nothing is pending and the descriptor stands where the stream
// does, as WriteWhole needs.
inline char* RoomAfterFlush(FILE* stream, size_t total, bool* failed) {
  *failed = port::Flush(stream) != 0;
  if (*failed) return nullptr;
  char* at;
  const char* end;
  if (!port::WriteArea(stream, &at, &end) && !port::SetUpWriteArea(stream)) {
    *failed = true;
    return nullptr;
  }
  return BufferedRoom(stream, total);
}

// Writes the `count` pieces through the stream's own buffering, which hands
// them over as it likes; false when the stream refused a byte.
inline bool WriteThroughStream(FILE* stream, const iovec* pieces, int count) {
  for (int i = 0; i < count; ++i) {
    if (port::WriteBytes(pieces[i].iov_base, pieces[i].iov_len, stream) != pieces[i].iov_len)
      return false;
  }
  return true;
}

namespace detail {

// Drops the first `written` bytes from the pieces; returns the first piece
// with bytes left.
inline iovec* SkipWritten(iovec* pieces, int* count, size_t written) {
  while (*count > 0 && written >= pieces->iov_len) {
    written -= pieces->iov_len;
    ++pieces;
    --*count;
  }
  if (*count > 0) {
    pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
    pieces->iov_len -= written;
  }
  return pieces;
}

// Takes note of a failed write in the stream's error indicator. Where that
// cannot be set directly, the stream writes the rest itself, from its
// emptied buffer: either that completes the record or the stream fails too
// and sets the indicator. Returns whether the record was completed; errno
// stays the failed write's, which the caller reports, whatever the stream's
// own attempt meets.
inline bool WriteFailed(FILE* stream, iovec* pieces, int count) {
  if (port::SetError(stream)) return false;
  const ErrnoKeeper keepWriteError;
  return port::Flush(stream) == 0 && WriteThroughStream(stream, pieces, count) &&
         port::Flush(stream) == 0;
}

}  // namespace detail

// Writes the `count` pieces to the stream's descriptor with one writev, and
// repeats it only for what a short write left. Call it only while the stream
// holds no bytes to write: right after it was positioned, or after
// RoomAfterFlush returned null without failure. Returns false, with the
// stream's error indicator set and errno from the failed write, when the
// bytes could not be written whole.
inline bool WriteWhole(FILE* stream, iovec* pieces, int count) {
  const int descriptor = fileno(stream);
  bool written = true;
  while (count > 0) {
    const ssize_t done = writev(descriptor, pieces, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;  // no progress and no reason given
      written = detail::WriteFailed(stream, pieces, count);
      break;
    }
    pieces = detail::SkipWritten(pieces, &count, static_cast<size_t>(done));
  }
  // The stream did not see these bytes pass, so it must not count them.
  port::ForgetOffset(stream);
  return written;
}

}  // namespace tqindex

#endif  // TQINDEX_IO_BUFFEREDWRITE_H
