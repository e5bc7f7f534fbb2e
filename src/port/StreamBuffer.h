// A stream buffer supplied from the heap, and released after the close.
//
// The system library gives each stream a small buffer of its own (one page
// under glibc), which costs a system call per page read or written. A larger
// one must be supplied with setvbuf and freed by its supplier after fclose.
// Its supplier keeps no record of the block: the block is found again from
// the stream when it is closed. Under glibc the FILE holds the buffer's
// bounds, and marks a buffer that it was given, rather than one it
// allocated and frees itself, with its user-buffer flag; only such a buffer
// is freed here. Elsewhere streams keep the system library's own buffering.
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

// glibc's flag for a buffer that fclose must not free (_IO_USER_BUF).
constexpr int kGlibcUserBuffer = 0x0001;

// The buffer that `stream` was given with setvbuf, or null.
inline char* SuppliedBuffer(FILE* stream) {
  char* base = stream->_IO_buf_base;
  const bool supplied = (stream->_flags & kGlibcUserBuffer) != 0;
  // An unbuffered stream points at a one-byte buffer inside the FILE.
  if (base == nullptr || !supplied || base == stream->_shortbuf) return nullptr;
  return base;
}

}  // namespace detail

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
  char* buffer = detail::SuppliedBuffer(stream);
  const int rc = std::fclose(stream);
  const ErrnoKeeper keepCloseErrno;
  std::free(buffer);
  return rc;
}

// Bytes of the buffer that SupplyStreamBuffer gave `stream`, 0 for any
// other stream.
inline size_t SuppliedBufferBytes(FILE* stream) {
  const char* buffer = detail::SuppliedBuffer(stream);
  return buffer != nullptr ? static_cast<size_t>(stream->_IO_buf_end - buffer) : 0;
}

#else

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
