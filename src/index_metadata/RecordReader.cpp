// The record file's line reader and record walk.
#include "index_metadata/RecordReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "index_metadata/LineBuffer.h"
#include "port/ErrnoKeeper.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"

namespace tqindex {

// Zeroes every CR and LF byte at the end of the `length` bytes of `text`;
// returns the length that is left.
size_t TrimLineEnd(char* text, size_t length) {
  const size_t left = WithoutLineEnd(text, length);
  std::memset(text + left, '\0', length - left);
  return left;
}

// A line whose first byte is zero ends reading as the end of the file does.
int EmptyLine(TQIndexMetaDataFile& file) {
  file.mEvent.Debug(kReadLineFunction, "File ends with empty line");
  return kNoMore;
}

namespace {

// ReadLine's result when fgets stored nothing, or failed after a full buffer:
// -1 at the end of a file that gave no byte of the line, -1000 with the log
// line on a read error, and -1 otherwise.
int FailedRead(TQIndexMetaDataFile& file, bool nothingRead) {
  if (nothingRead && tqindex::port::AtEnd(file.mFile)) return kNoMore;
  if (!tqindex::port::HasError(file.mFile)) return kNoMore;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(kReadLineFunction, "fgets failed errno %d", errno);
  return kFailed;
}

// ReadLine for the common line (see TakeLine), copied into mBuffer.
bool ReadBufferedLine(TQIndexMetaDataFile& file, size_t* textLength, int* result) {
  LineView view;
  if (!TakeLine(file, &view, result)) return false;
  KeepLine(file, &view);
  *textLength = view.textLength;
  return true;
}

// What ReadLine knows of the block while a line grows it.
struct LineGrowth {
  long long blockSize;  // the largest mSize that the block serves
  long long bound;      // the largest mSize the rest of the file can need; -1 not yet asked
};

// The mSize that a line can need at most when `filled` of its bytes are in
// the buffer: its bytes cannot outnumber those left in the file. 0 where
// that is not known (not a regular file, or no position).
long long SizeForRestOfFile(FILE* stream, size_t filled) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  const int64_t at = tqindex::port::TellFile(stream);
  if (at < 0 || status.st_size < at) return 0;
  return tqindex::RoundedBufferSize(static_cast<long long>(filled) + (status.st_size - at) + 2);
}

// One growth step of ReadLine: mSize grows by one step, as IncreaseBuffer(0)
// makes it grow, but the block moves only when the new size no longer fits
// it, and then to a block of ReadingBlockSize. When that much memory cannot
// be had, the step is left to IncreaseBuffer(0), which tries the exact block
// and reports its failure.
int GrowForLine(TQIndexMetaDataFile& file, size_t filled, LineGrowth* growth) {
  const long long next = static_cast<long long>(file.mSize) + kBufferStep;
  if (tqindex::BufferSizeFits(next) && next <= growth->blockSize) {
    file.mSize = static_cast<int>(next);
    return kOk;
  }
  if (tqindex::BufferSizeFits(next)) {
    if (growth->bound < 0) growth->bound = SizeForRestOfFile(file.mFile, filled);
    const long long size = tqindex::ReadingBlockSize(growth->blockSize, next, growth->bound);
    void* block = std::realloc(file.mBuffer, tqindex::BlockBytesFor(static_cast<int>(size)));
    if (block != nullptr) {
      file.mBuffer = static_cast<char*>(block);
      file.mSize = static_cast<int>(next);
      growth->blockSize = size;
      return kOk;
    }
  }
  if (file.IncreaseBuffer(0) != kOk) return kFailed;
  growth->blockSize = file.mSize;
  return kOk;
}

}  // namespace

// ReadLine, also handing back the length of the text it leaves in mBuffer.
//
// When a read fills the buffer the line may go on: the buffer grows by one
// step and reading continues where it stopped, so a long line is read once.
// The steps of mSize are those a fresh read of the line after every growth
// would take, including the step taken when the filling read ended exactly
// on the LF.
int ReadLineInto(TQIndexMetaDataFile& file, size_t* textLength) {
  if (!HasStream(file, kReadLineFunction)) return kFailed;
  if (file.mSize <= 0 && file.IncreaseBuffer(0) != kOk) return kFailed;
  int result = kOk;
  if (file.mBuffer != nullptr && ReadBufferedLine(file, textLength, &result)) return result;

  size_t filled = 0;  // bytes of this line already in the buffer
  LineGrowth growth{file.mSize, -1};
  for (;;) {
    if (file.mBuffer == nullptr) {
      file.mEvent.Debug(kReadLineFunction, "No buffer, mSize %d", file.mSize);
      return kFailed;
    }
    char* lastByte = MarkLastByte(file);
    const int room = file.mSize - static_cast<int>(filled);
    if (tqindex::port::ReadUpToLineFeed(file.mBuffer + filled, room, file.mFile) == nullptr) {
      if (filled == 0 || tqindex::port::HasError(file.mFile)) return FailedRead(file, filled == 0);
      file.mBuffer[filled] = '\0';  // the file ended right after a full buffer
      break;
    }
    if (file.mBuffer[0] == '\0') return EmptyLine(file);
    if (*lastByte != '\0') break;
    const bool endsWithLineFeed = lastByte[-1] == '\n';
    filled = static_cast<size_t>(file.mSize) - 1;
    if (GrowForLine(file, filled, &growth) != kOk) return kFailed;
    if (endsWithLineFeed) break;
  }
  *textLength = TrimLineEnd(file.mBuffer, std::strlen(file.mBuffer));
  return kOk;
}

namespace {

// key.assign(text, length), without the general replace behind it: the
// keys and values of one file mostly keep their lengths from one record to
// the next, so the string mostly keeps its length and only its bytes change.
inline __attribute__((always_inline)) void AssignText(std::string& to, const char* text,
                                                      size_t length) {
  if (to.size() != length) to.resize(length);
  CopyBytes(to.data(), text, length);
}

// Assigns the text of the line after its mark. Should the assignment
// throw, the line is kept first: mBuffer holds the last line read, as ever.
inline __attribute__((always_inline)) void AssignAfterMark(TQIndexMetaDataFile& file,
                                                           LineView* line, std::string& to) {
  try {
    AssignText(to, line->text + 1, line->textLength - 1);
  } catch (...) {
    KeepLine(file, line);
    throw;
  }
}

// The common record: a key line right followed by its value line, both whole
// in the stream's buffer, without zero bytes, and each short enough for the
// line buffer as it is. Takes it at once and returns true, leaving the
// stream, key, value and mBuffer as the walk does; for anything else
// returns false with nothing changed.
bool TakeWholeRecord(TQIndexMetaDataFile& file, std::string& key, std::string& value) {
  char* begin;
  const char* end;
  if (file.mBuffer == nullptr || !tqindex::port::ReadArea(file.mFile, &begin, &end)) return false;
  const size_t limit = static_cast<size_t>(file.mSize) - 2;
  const auto within = [&](const char* at) {
    const size_t left = static_cast<size_t>(end - at);
    return left < limit ? left : limit;
  };
  if (begin[0] != kKeyMark) return false;
  size_t keyBytes = 0, valueBytes = 0;
  if (tqindex::port::kFastByteGroup && static_cast<size_t>(end - begin) >= tqindex::kLineWindow) {
    // In most files of short records both lines end within the kLineWindow
    // bytes from the key line's start, whose LF and zero bytes one test finds.
    const uint64_t stops = tqindex::LineFeedOrZeroWindow(begin);
    const uint64_t later = stops & (stops - 1);
    if (later != 0) {
      const size_t keyStop = static_cast<size_t>(__builtin_ctzll(stops));
      const size_t valueStop = static_cast<size_t>(__builtin_ctzll(later));
      if (begin[keyStop] != '\n' || begin[valueStop] != '\n') return false;
      keyBytes = keyStop + 1;
      valueBytes = valueStop - keyStop;
    }
  }
  if (keyBytes == 0) {
    keyBytes = PlainLineLength(begin, within(begin));
    if (keyBytes == 0 || begin + keyBytes == end) return false;
    valueBytes = PlainLineLength(begin + keyBytes, within(begin + keyBytes));
    if (valueBytes == 0) return false;
  }
  const char* valueLine = begin + keyBytes;
  if (valueLine[0] != kValueMark) return false;

  LineView keyView{begin, WithoutLineEnd(begin, keyBytes), keyBytes, keyBytes, false};
  LineView valueView{valueLine, WithoutLineEnd(valueLine, valueBytes), valueBytes, valueBytes,
                     false};
  tqindex::port::SetReadPosition(file.mFile, valueLine);
  AssignAfterMark(file, &keyView, key);
  tqindex::port::SetReadPosition(file.mFile, valueLine + valueBytes);
  AssignAfterMark(file, &valueView, value);
  KeepLine(file, &valueView);
  return true;
}

}  // namespace

// The record walk after the stream has been positioned.
int NextRecord(TQIndexMetaDataFile& file, std::string& key, std::string& value) {
  if (TakeWholeRecord(file, key, value)) return kOk;
  LineView last;
  for (;;) {
    LineView line;
    int rc = ReadLineView(file, &last, &line);
    if (rc < 0) return rc;
    last = line;
    if (line.text[0] != kKeyMark) continue;
    AssignAfterMark(file, &last, key);
    rc = ReadLineView(file, &last, &line);
    if (rc < 0) return rc;
    last = line;
    if (line.text[0] != kValueMark) continue;
    AssignAfterMark(file, &last, value);
    KeepLine(file, &last);
    return kOk;
  }
}

}  // namespace tqindex
