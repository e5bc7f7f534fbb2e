#include "files/WatchedReading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/RecordRules.h"
#include "port/Port.h"

namespace tqcli {

namespace {

// As the library reads: pieces of 1 MiB, or of the file's size in pages
// for a smaller file.
constexpr size_t kMostBufferBytes = size_t{1} << 20;
constexpr size_t kBufferPage = 4096;
// What one look ahead for a line feed reads at a time.
constexpr size_t kLookAheadBytes = size_t{64} << 10;

size_t BufferBytesFor(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) >= kMostBufferBytes)
    return kMostBufferBytes;
  const size_t pages = (static_cast<size_t>(status.st_size) + kBufferPage - 1) / kBufferPage;
  return std::max<size_t>(pages, 1) * kBufferPage;
}

}  // namespace

std::string Described(const MisreadLine& misread) {
  const std::string line = "the line at offset " + std::to_string(misread.offset);
  const char kAdvice[] = " (run tqindex check)";
  switch (misread.kind) {
    case MisreadLine::kZeroInLine:
      return "reading met a zero byte at offset " + std::to_string(misread.zeroOffset) +
             ", inside " + line +
             ": readers end the line's text there, so a record read from it may never have "
             "been written" +
             kAdvice;
    case MisreadLine::kNoLineFeedAtEnd:
      return "the last line, at offset " + std::to_string(misread.offset) +
             ", ends without a line feed: its record may be cut short, or still being written" +
             kAdvice;
    case MisreadLine::kTooLong:
      break;
  }
  return line + " is longer than the " + std::to_string(kLongestReadableLine) +
         " bytes that the library's readers can hold; reading stopped there" + kAdvice;
}

WatchedReading::~WatchedReading() = default;

bool WatchedReading::Take(FILE** stream) {
  const int descriptor = fileno(*stream);
  const cookie_io_functions_t through = {ReadThrough, nullptr, SeekThrough, CloseThrough};
  // The readers learn from fileno how large the file is, which bounds how
  // far a long line can grow their buffer; our stream reads that very
  // descriptor, through this object.
  FILE* ours = tqindex::port::OpenReadingThrough(this, through, descriptor);
  if (ours == nullptr) return false;
  const size_t bytes = BufferBytesFor(descriptor);
  buffer_.reset(new char[bytes]);
  if (std::setvbuf(ours, buffer_.get(), _IOFBF, bytes) != 0) {
    const int errnoOfSetvbuf = errno;
    std::fclose(ours);
    errno = errnoOfSetvbuf;
    return false;
  }
  const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
  seekable_ = at >= 0;
  position_ = at >= 0 ? static_cast<uint64_t>(at) : 0;
  descriptor_ = descriptor;
  inner_ = *stream;
  *stream = ours;
  return true;
}

void WatchedReading::GiveBack(FILE** stream) {
  if (inner_ == nullptr) return;
  std::fclose(*stream);
  *stream = inner_;
  inner_ = nullptr;
}

std::optional<MisreadLine> WatchedReading::MisreadBefore(uint64_t offset) const {
  if (misread_ && misread_->offset < offset) return misread_;
  return std::nullopt;
}

std::optional<MisreadLine> WatchedReading::TooLong() const { return tooLong_; }

ssize_t WatchedReading::ReadThrough(void* cookie, char* buffer, size_t size) {
  return static_cast<WatchedReading*>(cookie)->Read(buffer, size);
}

// Only where reading is, or where it begins again: the readers seek to the
// start of the file before a walk or a lookup.
int WatchedReading::SeekThrough(void* cookie, off64_t* offset, int whence) {
  WatchedReading& self = *static_cast<WatchedReading*>(cookie);
  int64_t target = *offset;
  if (whence == SEEK_CUR) target += static_cast<int64_t>(self.position_);
  if (whence != SEEK_END && target == static_cast<int64_t>(self.position_)) {
    *offset = target;
    return 0;
  }
  const off_t reached = ::lseek(self.descriptor_, static_cast<off_t>(target),
                                whence == SEEK_END ? SEEK_END : SEEK_SET);
  if (reached < 0) return -1;
  self.position_ = static_cast<uint64_t>(reached);
  self.inLine_ = false;
  self.stopped_ = false;
  *offset = reached;
  return 0;
}

// The stream taken over stays open: GiveBack hands it back.
int WatchedReading::CloseThrough(void* /*cookie*/) { return 0; }

ssize_t WatchedReading::Read(char* buffer, size_t size) {
  if (stopped_) return 0;
  ssize_t got;
  do {
    got = ::read(descriptor_, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  if (got == 0) {
    if (judging_ && inLine_) Note(MisreadLine::kNoLineFeedAtEnd, lineOffset_);
    return 0;
  }
  const size_t handed =
      judging_ ? Judge(buffer, static_cast<size_t>(got)) : static_cast<size_t>(got);
  if (stopped_ && handed == 0 && tooLong_ && tooLong_->offset < position_) {
    // The line began in bytes handed over already, which cannot be taken
    // back: the readers must fail, not take its first part for a line.
    errno = EFBIG;
    return -1;
  }
  position_ += handed;
  if (handed > 0) ++fills_;
  return static_cast<ssize_t>(handed);
}

// The bytes that may be handed over of the `count` at `bytes`, read from
// position_: all of them, or those before a line too long to hold.
size_t WatchedReading::Judge(const char* bytes, size_t count) {
  const uint64_t base = position_;
  const char* end = bytes + count;
  for (const char* zero = static_cast<const char*>(std::memchr(bytes, '\0', count));
       zero != nullptr;) {
    const size_t at = static_cast<size_t>(zero - bytes);
    const char* lineFeed = tqindex::port::FindLastByte(bytes, '\n', at);
    const uint64_t lineOffset = lineFeed != nullptr
                                    ? base + static_cast<uint64_t>(lineFeed - bytes) + 1
                                : inLine_ ? lineOffset_
                                          : base;
    if (lineOffset == base + at) {
      judging_ = false;  // a line that ends reading: the rest is no line of theirs
      endOfReading_ = lineOffset;
      return count;
    }
    Note(MisreadLine::kZeroInLine, lineOffset, base + at);
    const char* lineEnd =
        static_cast<const char*>(std::memchr(zero, '\n', static_cast<size_t>(end - zero)));
    zero = lineEnd == nullptr ? nullptr
                              : static_cast<const char*>(std::memchr(
                                    lineEnd + 1, '\0', static_cast<size_t>(end - lineEnd - 1)));
  }
  const char* lastLineFeed = tqindex::port::FindLastByte(bytes, '\n', count);
  if (lastLineFeed != nullptr) {
    lineOffset_ = base + static_cast<uint64_t>(lastLineFeed - bytes) + 1;
    inLine_ = lastLineFeed + 1 != end;
  } else if (!inLine_) {
    lineOffset_ = base;
    inLine_ = true;
  }
  if (!inLine_ || FitsTheReaders(lineOffset_, base + count)) return count;
  tooLong_ = MisreadLine{MisreadLine::kTooLong, lineOffset_, 0};
  stopped_ = true;
  return lineOffset_ >= base ? static_cast<size_t>(lineOffset_ - base) : 0;
}

// Whether the line at `lineOffset`, read up to `scannedTo` without a line
// feed, can end within the readers' limit: its line feed is found ahead,
// or the file ends first. From a pipe, whether it is within the limit so
// far.
bool WatchedReading::FitsTheReaders(uint64_t lineOffset, uint64_t scannedTo) {
  const uint64_t limit = lineOffset + static_cast<uint64_t>(kLongestReadableLine);
  if (scannedTo >= limit) return false;
  if (!seekable_ || fitsUntil_ > scannedTo) return true;
  if (!ahead_) ahead_.reset(new char[kLookAheadBytes]);
  char* const ahead = ahead_.get();
  for (uint64_t at = scannedTo; at < limit;) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kLookAheadBytes, limit - at));
    const ssize_t got = ::pread(descriptor_, ahead, wanted, static_cast<off_t>(at));
    // A failed read is the readers' to meet, and the end comes first.
    if (got <= 0) return true;
    const void* lineFeed = std::memchr(ahead, '\n', static_cast<size_t>(got));
    if (lineFeed != nullptr) {
      fitsUntil_ = at + static_cast<uint64_t>(static_cast<const char*>(lineFeed) - ahead) + 1;
      return true;
    }
    at += static_cast<uint64_t>(got);
  }
  return false;
}

void WatchedReading::Note(MisreadLine::Kind kind, uint64_t offset, uint64_t zeroOffset) {
  if (!misread_) misread_ = MisreadLine{kind, offset, zeroOffset};
}

}  // namespace tqcli
