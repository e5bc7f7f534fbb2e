// The sizes of the stream buffers that the library supplies, one for each
// purpose, each with its reason.
#ifndef TQINDEX_COMMON_STREAMBUFFERSIZES_H
#define TQINDEX_COMMON_STREAMBUFFERSIZES_H

#include <cstddef>

namespace tqindex {

// A record file being read (Open): a walk costs one system call per this
// many bytes while the buffer still stays in the core's own cache beside
// the line buffer; on the benchmark reading is alike fast from 32 KiB on.
// A smaller file gets its size in whole pages (kStreamBufferPage).
constexpr size_t kReadingStreamBuffer = size_t{64} * 1024;

// A record file opened for writing (Create): the buffer is handed to the
// kernel whole, under the appenders' lock and after a look at the file's
// end, so each hand-over costs a lock, an fstat and a write. One MiB makes
// a run of writes cost one hand-over per MiB, as many as writing the
// records from memory would; the pages beyond those written stay untouched.
constexpr size_t kWritingStreamBuffer = size_t{1} << 20;

// The unit in which a small file's reading buffer is counted, so that it
// costs no more memory than the system library's own buffer would.
constexpr size_t kStreamBufferPage = 4096;

// A pruning file being parsed: a buffer mapped for the call, many times the
// system's default, for fewer reads; the parser's window loop gains little
// beyond this.
constexpr size_t kParsingStreamBuffer = size_t{128} * 1024;

}  // namespace tqindex

#endif  // TQINDEX_COMMON_STREAMBUFFERSIZES_H
