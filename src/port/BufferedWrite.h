// Storing bytes straight into a stream's write buffer.
//
// fwrite stores into the stream's buffer piece by piece, with a call and its
// checks for each piece. When a whole record fits in the room the buffer has
// left, a writer can store it there directly. This uses the stream's write
// area (port::WriteArea); where that is out of reach it never offers room
// and callers write with fwrite.
#ifndef TQINDEX_PORT_BUFFEREDWRITE_H
#define TQINDEX_PORT_BUFFEREDWRITE_H

#include <cstddef>
#include <cstdio>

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

}  // namespace tqindex

#endif  // TQINDEX_PORT_BUFFEREDWRITE_H
