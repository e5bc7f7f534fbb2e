#include "index_metadata/AppendEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "index_metadata/RecordFormat.h"

namespace tqindex {

namespace {

constexpr EndingBytes kNothing = {"", 0, 0};
// Ends a cut line, or adds the empty line after a key line.
constexpr EndingBytes kOneLineEnd = {kLineEnd, kLineEndLength, 0};
// Ends a cut key line and adds the empty line after it.
constexpr char kTwoLineEndBytes[] = "\r\n\r\n";
static_assert(sizeof kTwoLineEndBytes - 1 == 2 * kLineEndLength, "two of the record's line ends");
constexpr EndingBytes kTwoLineEnds = {kTwoLineEndBytes, 2 * kLineEndLength, 0};

// The bytes of a file near its end, read backwards one chunk at a time:
// a power loss can leave a long run of zeros, and a cut value can be long.
class TailBytes {
 public:
  explicit TailBytes(int descriptor)
      : descriptor_(descriptor), chunk_(static_cast<char*>(std::malloc(kChunk))) {
    capacity_ = chunk_ != nullptr ? kChunk : sizeof fallback_;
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

  // Reads the chunk that ends at `end`.
  bool Load(long long end) {
    const long long capacity = static_cast<long long>(capacity_);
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

// A writer that does not take the lock may still change the file while
// its tail is judged; its bytes are judged again, a few times at most.
constexpr int kJudgements = 3;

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
  for (int judgement = 0; judgement < kJudgements; ++judgement) {
    const long long end = SettledEnd(tail, size);
    if (end < 0) return {size, 0, tail.error(), true};
    if (end == size) return {size, 0, 0, false};
    const long long sizeNow = SizeOf(descriptor);
    if (sizeNow < 0) return {size, 0, errno, true};
    if (sizeNow != size) {
      size = sizeNow;
      tail.Forget();
      continue;
    }
    if (ftruncate(descriptor, static_cast<off_t>(end)) != 0) return {size, 0, errno, false};
    return {end, size - end, 0, false};
  }
  return {size, 0, EAGAIN, false};
}

EndingBytes EndingBeforeAppend(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return {"", 0, errno};
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return kNothing;
  TailBytes tail(descriptor);
  const long long size = status.st_size;
  const int last = tail.At(size - 1);
  const bool cut = last != '\n';
  const long long lineStart = last < 0 ? -1 : tail.AfterLastLineFeed(cut ? size : size - 1);
  const int first = lineStart < 0 ? -1 : tail.At(lineStart);
  if (first < 0) return {"", 0, tail.error()};
  if (first == kKeyMark) return cut ? kTwoLineEnds : kOneLineEnd;
  return cut ? kOneLineEnd : kNothing;
}

}  // namespace tqindex
