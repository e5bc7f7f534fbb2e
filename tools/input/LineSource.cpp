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
    : in_(descriptor, std::move(name),
          static_cast<size_t>(std::min<uint64_t>(bufferBytes, longestLine + 1))),
      longestLine_(longestLine),
      start_(::lseek(descriptor, 0, SEEK_CUR)) {}

bool LineSource::NextBuffered(RawLine* line) {
  char* bytes = nullptr;
  size_t length = 0;
  if (in_.TakeLine(longestLine_, &bytes, &length) != BufferedInput::Found::kLine) return false;
  Emit(bytes, length, true, line);
  return true;
}

bool LineSource::Next(RawLine* line) {
  for (;;) {
    char* bytes = nullptr;
    size_t length = 0;
    const BufferedInput::Found found = in_.TakeLine(longestLine_, &bytes, &length);
    if (found == BufferedInput::Found::kLine) {
      Emit(bytes, length, true, line);
      return true;
    }
    if (found == BufferedInput::Found::kTooLong || in_.unreadBytes() > longestLine_)
      return ReadThroughLine(line, false);
    if (in_.atEnd()) {
      if (in_.unreadBytes() == 0) return false;
      in_.TakeRest(&bytes, &length);
      Emit(bytes, length, false, line);
      return true;
    }
    if (in_.full()) {
      if (passOverLongLines_) return ReadThroughLongLine(line);
      if (!LineFitsAhead()) return ReadThroughLine(line, false);
      Grow();
    }
    in_.Fill();
  }
}

size_t LineSource::NextLines(RawLine* lines, size_t most) {
  if (most == 0 || !Next(&lines[0])) return 0;
  if (!lines[0].held) return 1;  // its bytes lie outside the buffer
  size_t count = 1;
  while (count < most && NextBuffered(&lines[count])) ++count;
  return count;
}

// `bytes` were just taken from the buffer.
void LineSource::Emit(char* bytes, size_t length, bool endsWithLineFeed, RawLine* line) {
  line->number = ++number_;
  line->offset = in_.offset() - length;
  line->length = length;
  line->bytes = std::string_view(bytes, length);
  line->endsWithLineFeed = endsWithLineFeed;
  line->tooLong = false;
  line->held = true;
}

// To the length read ahead for the line, when known, or else to twice the
// size; never beyond the longest line and a byte, which tells the end of
// the file from a full buffer.
void LineSource::Grow() {
  const uint64_t capacity = in_.capacity();
  const uint64_t wanted =
      lengthAhead_ != 0 ? std::max<uint64_t>(lengthAhead_, capacity) + 1 : uint64_t{2} * capacity;
  lengthAhead_ = 0;
  in_.Grow(static_cast<size_t>(std::min<uint64_t>(longestLine_ + 1, wanted)), number_ + 1);
}

// Before the buffer grows for the line that fills it: the line's length,
// read ahead at offsets without holding it, so that a line too long to hold
// is read through instead of held up to the limit first. False for such a
// line. Input that cannot be read at an offset is not read ahead.
bool LineSource::LineFitsAhead() {
  if (start_ < 0 || lengthAhead_ != 0) return true;
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kAheadPiece]);
  if (!piece) FailIoBecause(in_.name(), "cannot read", SystemReason(ENOMEM));
  uint64_t length = in_.unreadBytes();
  uint64_t at = static_cast<uint64_t>(start_) + in_.bytesRead();
  while (length <= longestLine_) {
    const ssize_t got = ::pread(in_.descriptor(), piece.get(), kAheadPiece, static_cast<off_t>(at));
    if (got < 0) {
      const int errnoOfRead = errno;
      if (errnoOfRead == EINTR) continue;
      if (errnoOfRead != ESPIPE) FailIo(in_.name(), "cannot read", errnoOfRead);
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

bool LineSource::ReadThroughLongLine(RawLine* line) {
  const bool keeps = watcher_ != nullptr && watcher_->KeepsBytes();
  const bool fits = !keeps || LineFitsAhead();
  if (keeps && fits && lengthAhead_ != 0) watcher_->LengthAhead(lengthAhead_);
  lengthAhead_ = 0;  // the buffer does not grow for it
  return ReadThroughLine(line, fits);
}

// What the `size` bytes at `start`, at `lineOffset` in the line, tell of the
// line's zero bytes and whether its text is empty.
void LineSource::NoteText(const char* start, size_t size, uint64_t lineOffset, RawLine* line) {
  if (size == 0) return;
  const char* const end = start + size;
  if (lastZeroEndedPiece_) line->afterLastZero = *start;
  const char* lastZero = tqindex::port::FindLastByte(start, '\0', size);
  if (lastZero != nullptr) {
    const char* after = lastZero + 1;
    lastZeroEndedPiece_ = after == end;
    line->afterLastZero = lastZeroEndedPiece_ ? '\0' : *after;
  } else {
    lastZeroEndedPiece_ = false;
  }
  if (line->firstZero != UINT64_MAX) return;
  const void* zero = std::memchr(start, '\0', size);
  const char* textEnd = zero != nullptr ? static_cast<const char*>(zero) : end;
  if (line->textEmpty)
    line->textEmpty = std::all_of(start, textEnd, [](char c) { return c == '\r' || c == '\n'; });
  if (zero != nullptr) line->firstZero = lineOffset + static_cast<uint64_t>(textEnd - start);
}

// Reads on to the end of a line without holding it, keeping its first
// bytes; with `noteText`, also what it holds of zero bytes and whether its
// text is empty, and the watcher sees it. A line too long to hold is read
// through without them.
bool LineSource::ReadThroughLine(RawLine* line, bool noteText) {
  longLinePrefix_.assign(in_.unread(), std::min(kLongLinePrefix, in_.unreadBytes()));
  const uint64_t offset = in_.offset();
  line->firstZero = UINT64_MAX;
  line->textEmpty = true;
  line->afterLastZero = '\0';
  lastZeroEndedPiece_ = false;
  const bool watched = noteText && watcher_ != nullptr && in_.unreadBytes() > 0 &&
                       watcher_->Begin(number_ + 1, offset, *in_.unread());
  bool endsWithLineFeed = false;
  uint64_t done = 0;
  const uint64_t length = in_.ReadThrough(
      [&](const char* piece, size_t size) {
        if (noteText) NoteText(piece, size, done, line);
        if (watched) watcher_->Take(std::string_view(piece, size));
        done += size;
      },
      &endsWithLineFeed);
  if (watched) watcher_->End();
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
