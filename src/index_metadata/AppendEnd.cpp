#include "index_metadata/AppendEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "index_metadata/RecordFormat.h"

namespace tqindex {

namespace {

// The bytes of a file near its end, read backwards one chunk at a time:
// a power loss can leave a long run of zeros, and a cut value can be long.
class TailBytes {
 public:
  explicit TailBytes(int descriptor)
      : descriptor_(descriptor), chunk_(static_cast<char*>(std::malloc(kChunk))) {
    capacity_ = chunk_ != nullptr ? kChunk : sizeof fallback_;
    reach_ = kFirstChunk < capacity_ ? kFirstChunk : capacity_;
    if (chunk_ == nullptr) chunk_ = fallback_;
  }
  ~TailBytes() {
    if (chunk_ != fallback_) std::free(chunk_);
  }
  TailBytes(const TailBytes&) = delete;
  TailBytes& operator=(const TailBytes&) = delete;

  int error() const { return error_; }

  // The file changed: what was read of it no longer counts.
  void Forget() { from_ = to_ = 0; }

  // The byte at `offset`, or -1 when it could not be read.
  int At(long long offset) {
    if ((offset < from_ || offset >= to_) && !Load(offset + 1)) return -1;
    return static_cast<unsigned char>(chunk_[offset - from_]);
  }

  // The offset right after the last LF before `end`, 0 when there is none,
  // -1 when the bytes could not be read.
  long long AfterLastLineFeed(long long end) {
    return AfterLast(end, [](char byte) { return byte == '\n'; });
  }

  // The offset right after the last byte before `end` that is not zero.
  long long AfterLastNonZero(long long end) {
    return AfterLast(end, [](char byte) { return byte != '\0'; });
  }

 private:
  static constexpr size_t kChunk = size_t{64} * 1024;
  static constexpr size_t kFirstChunk = 4096;

  template <typename Wanted>
  long long AfterLast(long long end, Wanted wanted) {
    while (end > 0) {
      if ((end <= from_ || end > to_) && !Load(end)) return -1;
      for (long long at = end; at > from_; --at)
        if (wanted(chunk_[at - 1 - from_])) return at;
      end = from_;
    }
    return 0;
  }

  // Reads the chunk that ends at `end`: a small one first, as most tails
  // end with a whole value line, and larger ones as the look goes back.
  bool Load(long long end) {
    const long long capacity = static_cast<long long>(reach_);
    reach_ = reach_ * 2 < capacity_ ? reach_ * 2 : capacity_;
    const long long count = end < capacity ? end : capacity;
    const long long from = end - count;
    ssize_t got;
    do {
      got = pread(descriptor_, chunk_, static_cast<size_t>(count), from);
    } while (got < 0 && errno == EINTR);
    // The size came from fstat; fewer bytes mean the file shrank meanwhile,
    // and its end is not known.
    if (got != static_cast<ssize_t>(count)) {
      error_ = got < 0 ? errno : EIO;
      from_ = to_ = 0;
      return false;
    }
    from_ = from;
    to_ = end;
    return true;
  }

  int descriptor_;
  char* chunk_;
  size_t capacity_;
  size_t reach_;        // the bytes the next Load reads at most
  long long from_ = 0;  // the chunk holds the file's bytes [from_, to_)
  long long to_ = 0;
  int error_ = 0;
  char fallback_[512];
};

// Where the file should end: SettleTail's rules applied from `size` back.
// -1 when its bytes could not be read.
long long SettledEnd(TailBytes& tail, long long size) {
  long long end = tail.AfterLastNonZero(size);
  if (end > 0) {
    const int last = tail.At(end - 1);
    if (last < 0) return -1;
    if (last != '\n') end = tail.AfterLastLineFeed(end);
  }
  while (end > 0) {
    const long long lineStart = tail.AfterLastLineFeed(end - 1);
    if (lineStart < 0) return -1;
    const int first = tail.At(lineStart);
    if (first < 0) return -1;
    if (first != kKeyMark) break;
    end = lineStart;
  }
  return end;
}

// The size of the file, -1 with errno when fstat fails.
long long SizeOf(int descriptor) {
  struct stat status;
  return fstat(descriptor, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// A tail to cut must keep its size this long before it is cut: a write in
// progress grows the file as its pages are copied, and a writer that takes
// no lock writes the pieces of one record more often than this.
constexpr long long kStillNanoseconds = 20'000'000;
// A file still growing after this long is left alone until the next look.
constexpr long long kLongestWatchNanoseconds = 300'000'000;

void Pause(long long nanoseconds) {
  struct timespec pause = {static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool AppendAtEnd(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return true;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return false;
  return (flags & O_APPEND) != 0 || fcntl(descriptor, F_SETFL, flags | O_APPEND) == 0;
}

TailSettlement SettleTail(int descriptor, long long size) {
  TailBytes tail(descriptor);
  for (long long watched = 0;; watched += kStillNanoseconds) {
    const long long end = SettledEnd(tail, size);
    if (end < 0) return {size, 0, tail.error(), true, false};
    if (end == size) return {size, 0, 0, false, false};
    // No record holds a zero byte, so a file that ends with one is no
    // record's write in progress: a power loss left it.
    if (tail.At(size - 1) != 0) {
      if (watched >= kLongestWatchNanoseconds) return {size, 0, 0, false, true};
      Pause(kStillNanoseconds);
      const long long sizeNow = SizeOf(descriptor);
      if (sizeNow < 0) return {size, 0, errno, true, false};
      if (sizeNow != size) {
        size = sizeNow;
        tail.Forget();
        continue;
      }
    }
    if (ftruncate(descriptor, static_cast<off_t>(end)) != 0) return {size, 0, errno, false, false};
    return {end, size - end, 0, false, false};
  }
}

AppendedBytes WriteAtEnd(int descriptor, iovec* pieces, int count) {
  AppendedBytes done = {0, 0};
  while (count > 0) {
    const ssize_t wrote = writev(descriptor, pieces, count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      done.error = wrote == 0 ? EIO : errno;  // no progress and no reason given
      return done;
    }
    done.written += static_cast<size_t>(wrote);
    size_t left = static_cast<size_t>(wrote);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return done;
}

bool CutBackUnfinished(int descriptor, size_t bytes) {
  if (bytes == 0) return true;
  // An appending descriptor stands at the end of what it wrote last.
  const off_t end = lseek(descriptor, 0, SEEK_CUR);
  if (end < 0) return false;
  const long long size = SizeOf(descriptor);
  if (size < 0) return false;
  if (size != static_cast<long long>(end) || static_cast<long long>(bytes) > size) {
    errno = EBUSY;
    return false;
  }
  return ftruncate(descriptor, end - static_cast<off_t>(bytes)) == 0;
}

}  // namespace tqindex
