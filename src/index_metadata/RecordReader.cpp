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
  return kResultNoMore;
}

namespace {

// ReadLine's result when fgets stored nothing, or failed after a full buffer:
// -1 at the end of a file that gave no byte of the line, -1000 with the log
// line on a read error, and -1 otherwise.
int FailedRead(TQIndexMetaDataFile& file, bool nothingRead) {
  if (nothingRead && tqindex::port::AtEnd(file.mFile)) return kResultNoMore;
  if (!tqindex::port::HasError(file.mFile)) return kResultNoMore;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(kReadLineFunction, "fgets failed errno %d", errno);
  return kResultFailed;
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
    return kResultOk;
  }
  if (tqindex::BufferSizeFits(next)) {
    if (growth->bound < 0) growth->bound = SizeForRestOfFile(file.mFile, filled);
    const long long size = tqindex::ReadingBlockSize(growth->blockSize, next, growth->bound);
    void* block = std::realloc(file.mBuffer, tqindex::BlockBytesFor(static_cast<int>(size)));
    if (block != nullptr) {
      file.mBuffer = static_cast<char*>(block);
      file.mSize = static_cast<int>(next);
      growth->blockSize = size;
      return kResultOk;
    }
  }
  if (file.IncreaseBuffer(0) != kResultOk) return kResultFailed;
  growth->blockSize = file.mSize;
  return kResultOk;
}

// How one fgets into the line buffer ended.
enum class Fill {
  kLineEnds,    // the line is whole in mBuffer
  kLineGoesOn,  // it filled the buffer, which has grown by one step
  kResult,      // reading ended with ReadLine's result
};

// One fgets into mBuffer after the `*filled` bytes of the line already
// there. When it fills the buffer the line may go on: the buffer grows by
// one step and the next fgets continues where this one stopped, so a long
// line is read once. The steps of mSize are those a fresh read of the line
// after every growth would take, including the step taken when the filling
// read ended exactly on the LF.
Fill FillLine(TQIndexMetaDataFile& file, size_t* filled, LineGrowth* growth, int* result) {
  if (file.mBuffer == nullptr) {
    file.mEvent.Debug(kReadLineFunction, "No buffer, mSize %d", file.mSize);
    *result = kResultFailed;
    return Fill::kResult;
  }
  char* lastByte = MarkLastByte(file);
  const int room = file.mSize - static_cast<int>(*filled);
  if (tqindex::port::ReadUpToLineFeed(file.mBuffer + *filled, room, file.mFile) == nullptr) {
    if (*filled != 0 && !tqindex::port::HasError(file.mFile)) {
      file.mBuffer[*filled] = '\0';  // the file ended right after a full buffer
      return Fill::kLineEnds;
    }
    *result = FailedRead(file, *filled == 0);
    return Fill::kResult;
  }
  if (file.mBuffer[0] == '\0') {
    *result = EmptyLine(file);
    return Fill::kResult;
  }
  if (*lastByte != '\0') return Fill::kLineEnds;
  const bool endsWithLineFeed = lastByte[-1] == '\n';
  *filled = static_cast<size_t>(file.mSize) - 1;
  if (GrowForLine(file, *filled, growth) != kResultOk) {
    *result = kResultFailed;
    return Fill::kResult;
  }
  return endsWithLineFeed ? Fill::kLineEnds : Fill::kLineGoesOn;
}

}  // namespace

// ReadLine's fallback for any line that TakeFromStream leaves: fgets into
// mBuffer, which grows while the line fills it. On success the line is the
// one in mBuffer.
int ReadLineByFgets(TQIndexMetaDataFile& file, StoredLine* line) {
  if (!HasStream(file, kReadLineFunction)) return kResultFailed;
  if (file.mSize <= 0 && file.IncreaseBuffer(0) != kResultOk) return kResultFailed;
  size_t filled = 0;  // bytes of this line already in the buffer
  LineGrowth growth{file.mSize, -1};
  int result = kResultOk;
  Fill fill;
  do {
    fill = FillLine(file, &filled, &growth, &result);
  } while (fill == Fill::kLineGoesOn);
  if (fill == Fill::kResult) return result;
  *line = StoredLine::Kept(file.mBuffer, TrimLineEnd(file.mBuffer, std::strlen(file.mBuffer)));
  return kResultOk;
}

namespace {

// The start of the line that ends at `lineEnd`, found among the bytes from
// `from`, a line's start.
const char* StartOfLineBefore(const char* from, const char* lineEnd) {
  const char* lineFeed =
      tqindex::port::FindLastByte(from, '\n', static_cast<size_t>(lineEnd - 1 - from));
  return lineFeed != nullptr ? lineFeed + 1 : from;
}

// The lowest bit set in `bits` (not 0), as an offset.
inline size_t LowestBit(uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

// Find's search of the read area: from `at`, a line's start, a window of 64
// bytes at a time, it passes over every line that needs no look of its own
// and returns the start of the first that does: a line with the key mark,
// the wanted key's last byte where the key would end and a byte up to CR
// after it (a key line that may hold the wanted key), a line whose first
// byte is zero (it ends reading), and a line longer than `limit` (left to
// ReadLine, which grows the buffer for it). It stops, too, at the line it
// is in when fewer bytes than a window and the key are left, and returns
// `at` where the platform does not compare a window at once.
const char* PassToKeyCandidate(const char* at, const char* end, const WantedKey& wanted,
                               size_t limit) {
  if (!tqindex::port::kFastByteWindow) return at;
  constexpr size_t kWindow = tqindex::port::kByteWindow;
  const size_t length = wanted.length;
  const char lastByte = length > 0 ? wanted.key[length - 1] : kKeyMark;
  const char* lineStart = at;
  uint64_t startsNext = 1;  // the window's first byte begins a line
  for (const char* p = at; static_cast<size_t>(end - p) >= kWindow + length + 1; p += kWindow) {
    const uint64_t lineFeeds = tqindex::port::BytesEqual(p, '\n');
    // The line that runs into the window ends at its first LF, if at all.
    const size_t through = lineFeeds != 0 ? LowestBit(lineFeeds) + 1 : kWindow;
    if (static_cast<size_t>(p + through - lineStart) > limit) return lineStart;
    const uint64_t starts = lineFeeds << 1 | startsNext;
    const uint64_t keyLines = starts & tqindex::port::BytesEqual(p, kKeyMark) &
                              tqindex::port::BytesEqual(p + length, lastByte) &
                              tqindex::port::BytesAtMost(p + length + 1, '\r');
    const uint64_t stops = keyLines | (starts & tqindex::port::BytesEqual(p, '\0'));
    if (stops != 0) return p + LowestBit(stops);
    startsNext = lineFeeds >> (kWindow - 1);
    if (lineFeeds != 0) lineStart = p + kWindow - static_cast<unsigned>(__builtin_clzll(lineFeeds));
  }
  return lineStart;
}

}  // namespace

// The lines that the search passes over are not measured: only the last of
// them, when the pass ends after it.
bool PassToWantedKey(TQIndexMetaDataFile& file, const WantedKey& wanted, StoredLine* last) {
  char* begin;
  const char* end;
  if (file.mBuffer == nullptr || !tqindex::port::ReadArea(file.mFile, &begin, &end)) return false;
  const size_t limit = LongestTakenLine(file);
  const char* at = begin;
  const char* lastLine = nullptr;
  bool found = false;
  for (;;) {
    const char* next = PassToKeyCandidate(at, end, wanted, limit);
    if (next != at) {
      lastLine = StartOfLineBefore(at, next);
      at = next;
    }
    size_t stored = 0, zeroStop = 0;
    if (!FindStoredLine(at, end, limit, &stored, &zeroStop) || zeroStop == 0) break;
    lastLine = at;
    at += stored;
    if (wanted.IsKeyAt(lastLine, stored, zeroStop)) {
      found = true;
      break;
    }
  }
  if (lastLine == nullptr) return false;
  size_t stored = 0, zeroStop = 0;
  FindStoredLine(lastLine, end, limit, &stored, &zeroStop);
  *last = StoredLine::InReadArea(lastLine, stored, zeroStop);
  tqindex::port::SetReadPosition(file.mFile, at);
  return found;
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
                                                           StoredLine* line, std::string& to) {
  try {
    AssignText(to, line->bytes + 1, line->textLength - 1);
  } catch (...) {
    KeepLine(file, line);
    throw;
  }
}

// Takes the record of the two lines taken where they lie: the stream, key,
// value and mBuffer are left as the walk's line-by-line loop leaves them.
inline __attribute__((always_inline)) void AssignRecord(TQIndexMetaDataFile& file, std::string& key,
                                                        std::string& value, StoredLine keyLine,
                                                        StoredLine valueLine) {
  tqindex::port::SetReadPosition(file.mFile, valueLine.bytes);
  AssignAfterMark(file, &keyLine, key);
  tqindex::port::SetReadPosition(file.mFile, valueLine.bytes + valueLine.stored);
  AssignAfterMark(file, &valueLine, value);
  KeepLine(file, &valueLine);
}

// The walk's way for every record that NextRecord does not take at once:
// line by line.
__attribute__((noinline)) int NextRecordByLines(TQIndexMetaDataFile& file, std::string& key,
                                                std::string& value) {
  StoredLine line;
  for (;;) {
    int rc = ReadNextLine(file, &line);
    if (rc < 0) return rc;
    if (line.Mark() != kKeyMark) continue;
    AssignAfterMark(file, &line, key);
    rc = ReadNextLine(file, &line);
    if (rc < 0) return rc;
    if (line.Mark() != kValueMark) continue;
    AssignAfterMark(file, &line, value);
    KeepLine(file, &line);
    return kResultOk;
  }
}

// A short record at `at`: a key line right followed by its value line,
// both ending within the kLineWindow bytes from there, and no zero byte in
// the window. One test finds the LFs of both: the window's first two LFs
// are then what FindStoredLine would find line by line, and a line buffer
// holds more than the window, so no limit applies. `*keyStored` and
// `*recordStored` are the bytes from `at` through the LF of each line
// (of no meaning when it returns false).
inline __attribute__((always_inline)) bool FindShortRecord(const char* at, const char* end,
                                                           size_t* keyStored,
                                                           size_t* recordStored) {
  if (!tqindex::port::kFastByteGroup || static_cast<size_t>(end - at) < tqindex::kLineWindow ||
      at[0] != kKeyMark)
    return false;
  const tqindex::LineWindowMarks marks = tqindex::MarkLineWindow(at);
  const uint64_t later = marks.lineFeeds & (marks.lineFeeds - 1);
  if (marks.anyZero || later == 0) return false;
  // Unsigned, so that widening the counts costs nothing.
  const unsigned keyStop = static_cast<unsigned>(__builtin_ctzll(marks.lineFeeds));
  const unsigned valueStop = static_cast<unsigned>(__builtin_ctzll(later));
  *keyStored = keyStop + 1U;
  *recordStored = valueStop + 1U;
  return at[*keyStored] == kValueMark;
}

// The short record at `at` whose key or value differs in length from the
// string it goes into, so that the string is resized (which may throw).
__attribute__((noinline)) int AssignShortRecord(TQIndexMetaDataFile& file, std::string& key,
                                                std::string& value, const char* at,
                                                size_t keyStored, size_t recordStored) {
  AssignRecord(
      file, key, value, StoredLine::InReadArea(at, keyStored, keyStored),
      StoredLine::InReadArea(at + keyStored, recordStored - keyStored, recordStored - keyStored));
  return kResultOk;
}

}  // namespace

// The record walk after the stream has been positioned. Most records are
// short and keep the lengths of key and value from the record before:
// those are taken here without a call. Every other record is left to a
// function reached by a tail call, so that this path needs no stack guard
// and saves few registers.
int NextRecord(TQIndexMetaDataFile& file, std::string& key, std::string& value) {
  char* at;
  const char* end;
  size_t keyStored, recordStored;
  if (file.mBuffer == nullptr || !tqindex::port::ReadArea(file.mFile, &at, &end) ||
      !FindShortRecord(at, end, &keyStored, &recordStored))
    return NextRecordByLines(file, key, value);
  // Moved past the record at once, so that the stream's pointer is not held
  // meanwhile; AssignShortRecord sets it again before each assignment that
  // may throw, as the line-by-line loop leaves it.
  tqindex::port::SetReadPosition(file.mFile, at + recordStored);
  const size_t valueStored = recordStored - keyStored;
  const StoredLine keyLine = StoredLine::InReadArea(at, keyStored, keyStored);
  StoredLine valueLine = StoredLine::InReadArea(at + keyStored, valueStored, valueStored);
  const size_t keyLength = keyLine.textLength - 1;
  const size_t valueLength = valueLine.textLength - 1;
  if (key.size() != keyLength || value.size() != valueLength)
    return AssignShortRecord(file, key, value, at, keyStored, recordStored);
  CopyBytes(key.data(), keyLine.bytes + 1, keyLength);
  CopyBytes(value.data(), valueLine.bytes + 1, valueLength);
  KeepLine(file, &valueLine);
  return kResultOk;
}

}  // namespace tqindex
