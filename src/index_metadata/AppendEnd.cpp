#include "index_metadata/AppendEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tqindex {

namespace {

constexpr EndingBytes kNothing = {"", 0, 0};
// Ends a cut line, or adds the empty line after a key line.
constexpr EndingBytes kOneLineEnd = {"\r\n", 2, 0};
// Ends a cut key line and adds the empty line after it.
constexpr EndingBytes kTwoLineEnds = {"\r\n\r\n", 4, 0};

// The bytes of a file from its end backwards, one chunk per read.
class BackwardReader {
 public:
  static constexpr int kStart = -1;  // before the first byte
  static constexpr int kError = -2;  // a read failed; errno tells why

  BackwardReader(int descriptor, off_t end) : descriptor_(descriptor), next_(end) {}

  // The byte before the last one returned, kStart or kError.
  int Previous() {
    if (index_ == 0 && !ReadChunk()) return error_ == 0 ? kStart : kError;
    return static_cast<unsigned char>(chunk_[--index_]);
  }

  int error() const { return error_; }

 private:
  bool ReadChunk() {
    if (next_ == 0) return false;
    constexpr off_t kChunk = sizeof chunk_;
    const off_t count = next_ < kChunk ? next_ : kChunk;
    const off_t from = next_ - count;
    ssize_t got;
    do {
      got = pread(descriptor_, chunk_, static_cast<size_t>(count), from);
    } while (got < 0 && errno == EINTR);
    // The size came from fstat; fewer bytes mean the file shrank meanwhile,
    // and its end is not known.
    if (got != static_cast<ssize_t>(count)) {
      if (got >= 0) errno = EIO;
      error_ = errno;
      return false;
    }
    next_ = from;
    index_ = static_cast<size_t>(count);
    return true;
  }

  int descriptor_;
  off_t next_;  // file offset of the first byte read so far
  int error_ = 0;
  size_t index_ = 0;  // bytes of chunk_ not yet returned
  char chunk_[4096];
};

EndingBytes Unreadable(int error) { return {kTwoLineEnds.bytes, kTwoLineEnds.length, error}; }

}  // namespace

bool AppendAtEnd(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return true;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return false;
  return (flags & O_APPEND) != 0 || fcntl(descriptor, F_SETFL, flags | O_APPEND) == 0;
}

EndingBytes EndingBeforeAppend(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return Unreadable(errno);
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return kNothing;

  BackwardReader reader(descriptor, status.st_size);
  const int last = reader.Previous();
  if (last < 0) return Unreadable(reader.error());
  const bool cut = last != '\n';
  // The last line's first byte: the one after the LF before it, or the
  // file's first byte.
  int first = cut ? last : BackwardReader::kStart;
  for (;;) {
    const int byte = reader.Previous();
    if (byte == BackwardReader::kError) return Unreadable(reader.error());
    if (byte == BackwardReader::kStart || byte == '\n') break;
    first = byte;
  }
  if (first == '-') return cut ? kTwoLineEnds : kOneLineEnd;
  return cut ? kOneLineEnd : kNothing;
}

}  // namespace tqindex
