#include "LineSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ToolError.h"
#include "index_metadata/RecordFormat.h"

namespace tqcli {

namespace {

constexpr size_t kFirstBufferBytes = size_t{1} << 20;
// Bytes of a line too long to hold that are kept: enough for its first
// byte, which alone decides what the readers make of it.
constexpr size_t kLongLinePrefix = 64;

}  // namespace

LineSource::LineSource(int descriptor, std::string name, uint64_t longestLine)
    : descriptor_(descriptor),
      name_(std::move(name)),
      longestLine_(longestLine),
      buffer_(nullptr, std::free),
      capacity_(static_cast<size_t>(std::min<uint64_t>(kFirstBufferBytes, longestLine + 1))) {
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
    if (passOverLongLines_ && end_ - begin_ == capacity_ &&
        buffer_.get()[begin_] != tqindex::kKeyMark)
      return ReadThroughLine(line, true);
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
  if (end_ == capacity_) {
    const size_t grown = static_cast<size_t>(std::min<uint64_t>(longestLine_ + 1, 2 * capacity_));
    char* held = buffer_.release();
    char* block = static_cast<char*>(std::realloc(held, grown));
    if (block == nullptr) {
      buffer_.reset(held);
      FailIoBecause(name_, "cannot hold line " + std::to_string(number_ + 1), SystemReason(ENOMEM));
    }
    buffer_.reset(block);
    capacity_ = grown;
  }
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

// What [from, to) of the buffer, at `lineOffset` in the line, tells of the
// line's first zero byte and whether its text is empty.
void LineSource::NoteText(size_t from, size_t to, uint64_t lineOffset, RawLine* line) {
  if (line->firstZero != UINT64_MAX) return;
  const char* start = buffer_.get() + from;
  const void* zero = std::memchr(start, '\0', to - from);
  const char* textEnd = zero != nullptr ? static_cast<const char*>(zero) : buffer_.get() + to;
  if (line->textEmpty)
    line->textEmpty = std::all_of(start, textEnd, [](char c) { return c == '\r' || c == '\n'; });
  if (zero != nullptr) line->firstZero = lineOffset + static_cast<uint64_t>(textEnd - start);
}

// Reads on to the end of a line without holding it, keeping its first
// bytes; with `noteText`, also its first zero byte's place and whether its
// text is empty. A line too long to hold is read through without them.
bool LineSource::ReadThroughLine(RawLine* line, bool noteText) {
  longLinePrefix_.assign(buffer_.get() + begin_, std::min(kLongLinePrefix, end_ - begin_));
  const uint64_t offset = offset_;
  uint64_t length = 0;
  bool endsWithLineFeed = false;
  line->firstZero = UINT64_MAX;
  line->textEmpty = true;
  for (;;) {
    const void* lineFeed = std::memchr(buffer_.get() + begin_, '\n', end_ - begin_);
    const size_t taken =
        lineFeed != nullptr
            ? static_cast<size_t>(static_cast<const char*>(lineFeed) + 1 - (buffer_.get() + begin_))
            : end_ - begin_;
    if (noteText) NoteText(begin_, begin_ + taken, length, line);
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
  }
  return true;
}

}  // namespace tqcli
