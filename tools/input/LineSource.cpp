#include "input/LineSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "output/ToolError.h"
#include "port/Port.h"

namespace tqcli {

namespace {

// A read ahead for a line's length.
constexpr size_t kAheadPiece = size_t{1} << 20;
// Bytes of a line too long to hold that are kept: enough for its first
// byte, which alone decides what the readers make of it.
constexpr size_t kLongLinePrefix = 64;

}  // namespace

LineSource::LineSource(int descriptor, std::string name, uint64_t longestLine, size_t bufferBytes)
    : descriptor_(descriptor),
      name_(std::move(name)),
      longestLine_(longestLine),
      start_(::lseek(descriptor, 0, SEEK_CUR)),
      buffer_(nullptr, std::free),
      capacity_(static_cast<size_t>(std::min<uint64_t>(bufferBytes, longestLine + 1))) {
  buffer_.reset(static_cast<char*>(std::malloc(capacity_)));
  if (!buffer_) FailIoBecause(name_, "cannot read", SystemReason(ENOMEM));
}

bool LineSource::NextBuffered(RawLine* line) {
  const void* lineFeed = std::memchr(buffer_.get() + scanned_, '\n', end_ - scanned_);
  if (lineFeed == nullptr) {
    scanned_ = end_;
    return false;
  }
  const size_t length = static_cast<const char*>(lineFeed) + 1 - (buffer_.get() + begin_);
  if (length > longestLine_) return false;
  Emit(length, true, line);
  return true;
}

bool LineSource::Next(RawLine* line) {
  for (;;) {
    if (NextBuffered(line)) return true;
    if (end_ - begin_ > longestLine_ || scanned_ < end_) return ReadThroughLine(line, false);
    if (atEnd_) {
      if (end_ == begin_) return false;
      Emit(end_ - begin_, false, line);
      return true;
    }
    if (end_ - begin_ == capacity_) {
      if (passOverLongLines_) return ReadThroughLine(line, true);
      if (!LineFitsAhead()) return ReadThroughLine(line, false);
    }
    Fill();
  }
}

size_t LineSource::NextLines(RawLine* lines, size_t most) {
  if (most == 0 || !Next(&lines[0])) return 0;
  if (!lines[0].held) return 1;  // its bytes lie outside the buffer
  size_t count = 1;
  while (count < most && NextBuffered(&lines[count])) ++count;
  return count;
}

void LineSource::Emit(size_t length, bool endsWithLineFeed, RawLine* line) {
  line->number = ++number_;
  line->offset = offset_;
  line->length = length;
  line->bytes = std::string_view(buffer_.get() + begin_, length);
  line->endsWithLineFeed = endsWithLineFeed;
  line->tooLong = false;
  line->held = true;
  begin_ += length;
  scanned_ = begin_;
  offset_ += length;
}

// Moves the unread bytes to the front, grows the buffer when they fill it,
// and reads more.
void LineSource::Fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) Grow();
  for (;;) {
    const ssize_t got = ::read(descriptor_, buffer_.get() + end_, capacity_ - end_);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return;
    }
    if (got == 0) {
      atEnd_ = true;
      return;
    }
    const int errnoOfRead = errno;
    if (errnoOfRead != EINTR) FailIo(name_, "cannot read", errnoOfRead);
  }
}

// To the length read ahead for the line, when known, or else to twice the
// size; never beyond the longest line and a byte, which tells the end of
// the file from a full buffer.
void LineSource::Grow() {
  const uint64_t wanted =
      lengthAhead_ != 0 ? std::max<uint64_t>(lengthAhead_, capacity_) + 1 : uint64_t{2} * capacity_;
  lengthAhead_ = 0;
  const size_t grown = static_cast<size_t>(std::min<uint64_t>(longestLine_ + 1, wanted));
  char* held = buffer_.release();
  char* block = static_cast<char*>(std::realloc(held, grown));
  if (block == nullptr) {
    buffer_.reset(held);
    FailIoBecause(name_, "cannot hold line " + std::to_string(number_ + 1), SystemReason(ENOMEM));
  }
  buffer_.reset(block);
  capacity_ = grown;
}

// Before the buffer grows for the line that fills it: the line's length,
// read ahead at offsets without holding it, so that a line too long to hold
// is read through instead of held up to the limit first. False for such a
// line. Input that cannot be read at an offset is not read ahead.
bool LineSource::LineFitsAhead() {
  if (start_ < 0 || lengthAhead_ != 0) return true;
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kAheadPiece]);
  if (!piece) FailIoBecause(name_, "cannot read", SystemReason(ENOMEM));
  uint64_t length = end_ - begin_;
  uint64_t at = static_cast<uint64_t>(start_) + offset_ + length;
  while (length <= longestLine_) {
    const ssize_t got = ::pread(descriptor_, piece.get(), kAheadPiece, static_cast<off_t>(at));
    if (got < 0) {
      const int errnoOfRead = errno;
      if (errnoOfRead == EINTR) continue;
      if (errnoOfRead != ESPIPE) FailIo(name_, "cannot read", errnoOfRead);
      start_ = -1;
      return true;
    }
    if (got == 0) break;  // the line ends with the file
    const void* lineFeed = std::memchr(piece.get(), '\n', static_cast<size_t>(got));
    if (lineFeed != nullptr) {
      length += static_cast<uint64_t>(static_cast<const char*>(lineFeed) - piece.get()) + 1;
      break;
    }
    length += static_cast<uint64_t>(got);
    at += static_cast<uint64_t>(got);
  }
  if (length > longestLine_) return false;
  lengthAhead_ = length;
  return true;
}

// What [from, to) of the buffer, at `lineOffset` in the line, tells of the
// line's zero bytes and whether its text is empty.
void LineSource::NoteText(size_t from, size_t to, uint64_t lineOffset, RawLine* line) {
  if (from == to) return;
  const char* start = buffer_.get() + from;
  if (lastZeroEndedPiece_) line->afterLastZero = *start;
  const char* lastZero = tqindex::port::FindLastByte(start, '\0', to - from);
  if (lastZero != nullptr) {
    const char* after = lastZero + 1;
    lastZeroEndedPiece_ = after == buffer_.get() + to;
    line->afterLastZero = lastZeroEndedPiece_ ? '\0' : *after;
  } else {
    lastZeroEndedPiece_ = false;
  }
  if (line->firstZero != UINT64_MAX) return;
  const void* zero = std::memchr(start, '\0', to - from);
  const char* textEnd = zero != nullptr ? static_cast<const char*>(zero) : buffer_.get() + to;
  if (line->textEmpty)
    line->textEmpty = std::all_of(start, textEnd, [](char c) { return c == '\r' || c == '\n'; });
  if (zero != nullptr) line->firstZero = lineOffset + static_cast<uint64_t>(textEnd - start);
}

// Reads on to the end of a line without holding it, keeping its first
// bytes; with `noteText`, also what it holds of zero bytes and whether its
// text is empty, and the watcher sees it. A line too long to hold is read
// through without them.
bool LineSource::ReadThroughLine(RawLine* line, bool noteText) {
  longLinePrefix_.assign(buffer_.get() + begin_, std::min(kLongLinePrefix, end_ - begin_));
  const uint64_t offset = offset_;
  uint64_t length = 0;
  bool endsWithLineFeed = false;
  line->firstZero = UINT64_MAX;
  line->textEmpty = true;
  line->afterLastZero = '\0';
  lastZeroEndedPiece_ = false;
  const bool watched = noteText && watcher_ != nullptr && end_ > begin_ &&
                       watcher_->Begin(number_ + 1, offset, buffer_.get()[begin_]);
  for (;;) {
    const void* lineFeed = std::memchr(buffer_.get() + begin_, '\n', end_ - begin_);
    const size_t taken =
        lineFeed != nullptr
            ? static_cast<size_t>(static_cast<const char*>(lineFeed) + 1 - (buffer_.get() + begin_))
            : end_ - begin_;
    if (noteText) NoteText(begin_, begin_ + taken, length, line);
    if (watched) watcher_->Take(std::string_view(buffer_.get() + begin_, taken));
    length += taken;
    begin_ += taken;
    if (lineFeed != nullptr) {
      endsWithLineFeed = true;
      break;
    }
    scanned_ = end_;
    if (atEnd_) break;
    Fill();
  }
  if (watched) watcher_->End();
  scanned_ = begin_;
  offset_ = offset + length;
  line->number = ++number_;
  line->offset = offset;
  line->length = length;
  line->bytes = longLinePrefix_;
  line->endsWithLineFeed = endsWithLineFeed;
  line->tooLong = length > longestLine_;
  line->held = false;
  if (!noteText) {
    line->firstZero = UINT64_MAX;
    line->textEmpty = false;
    line->afterLastZero = '\0';
  }
  return true;
}

}  // namespace tqcli
