// A stream buffer supplied from the heap, and released after the close.
//
// The system library gives each stream a small buffer of its own (one page
// under glibc), which costs a system call per page read or written. A larger
// one must be supplied with setvbuf and freed by its supplier after fclose.
// The objects' fields are fixed by the ABI and have no room for the block,
// and the stream itself knows where its buffer is, so no record of the
// block is kept: it is found again from the stream when it is closed
// (SuppliedBuffer). Elsewhere than under
// glibc streams keep the system library's own buffering.
#ifndef TQINDEX_PORT_STREAMBUFFER_H
#define TQINDEX_PORT_STREAMBUFFER_H

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "port/ErrnoKeeper.h"
#include "port/Port.h"

namespace tqindex {
namespace port {

#if defined(TQINDEX_PORT_GLIBC)

namespace detail {

// glibc's mark on a buffer that the stream was given rather than one it
// allocated and frees itself (_IO_USER_BUF); no public header defines it.
constexpr int kGlibcGivenBuffer = 0x0001;

}  // namespace detail

// The buffer that `stream` was given with setvbuf, or null: none yet, the
// C library's own, or the one byte inside the FILE that an unbuffered
// stream uses. The one place where the library reads glibc's FILE beyond
// its public calls and the fields that its stdio macros use: no call gives
// back where a stream's buffer starts or who supplied it. PortStreamTest checks
// this reading against streams in each of those states.
inline char* SuppliedBuffer(FILE* stream) {
  if (__fbufsize(stream) <= 1) return nullptr;
  if ((stream->_flags & detail::kGlibcGivenBuffer) == 0) return nullptr;
  return stream->_IO_buf_base;
}

// Gives `stream`, on which nothing has been read or written yet, a fully
// buffered heap buffer of `bytes` bytes. Returns whether it did; when not
// (no memory, or a system library without the means to release it later)
// the stream keeps its own buffering, which works as well, only slower.
inline bool SupplyStreamBuffer(FILE* stream, size_t bytes) {
  char* buffer = static_cast<char*>(std::malloc(bytes));
  if (buffer == nullptr) return false;
  if (std::setvbuf(stream, buffer, _IOFBF, bytes) != 0) {
    std::free(buffer);
    return false;
  }
  return true;
}

// Closes `stream` with fclose, then frees the buffer that SupplyStreamBuffer
// gave it. Returns what fclose returned, with errno as fclose left it.
inline int CloseStreamAndBuffer(FILE* stream) {
  char* buffer = SuppliedBuffer(stream);
  const int rc = std::fclose(stream);
  const ErrnoKeeper keepCloseErrno;
  std::free(buffer);
  return rc;
}

// Bytes of the buffer that SupplyStreamBuffer gave `stream`, 0 for any
// other stream.
inline size_t SuppliedBufferBytes(FILE* stream) {
  return SuppliedBuffer(stream) != nullptr ? __fbufsize(stream) : 0;
}

#else

inline char* SuppliedBuffer(FILE*) { return nullptr; }
inline bool SupplyStreamBuffer(FILE*, size_t) { return false; }
inline int CloseStreamAndBuffer(FILE* stream) { return std::fclose(stream); }
inline size_t SuppliedBufferBytes(FILE*) { return 0; }

#endif

// A block of whole pages mapped for one call's stream buffer, given back
// to the kernel when the object goes. It is taken past the allocator: a
// large heap block makes glibc's allocator first merge every small block
// freed before it (a caller's last list of entries, say), after which each
// small allocation of the call costs more. data() is null when the mapping
// failed or `bytes` is 0.
class MappedBlock {
 public:
  explicit MappedBlock(size_t bytes) : bytes_(bytes) {
    if (bytes_ == 0) return;
    void* block = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) data_ = static_cast<char*>(block);
  }
  ~MappedBlock() {
    if (data_ == nullptr) return;
    const ErrnoKeeper keepErrno;
    munmap(data_, bytes_);
  }
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;

  char* data() const { return data_; }
  size_t size() const { return bytes_; }

 private:
  char* data_ = nullptr;
  size_t bytes_;
};

}  // namespace port
}  // namespace tqindex

#endif  // TQINDEX_PORT_STREAMBUFFER_H
