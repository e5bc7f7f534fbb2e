// The record file's line reader, walk and key lookup, as the class's
// methods call them. The helpers of the per-line paths are defined here,
// inline, so that the walk and Find keep them in their loops. Internal to
// the library.
#ifndef TQINDEX_RECORDREADER_H
#define TQINDEX_RECORDREADER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "TQIndexMetaDataFile.h"
#include "common/ByteMasks.h"
#include "index_metadata/RecordFileCommon.h"
#include "index_metadata/RecordFormat.h"
#include "io/BufferedLine.h"
#include "port/StreamBuffer.h"

namespace tqindex {

// ReadLine's result for a line whose first byte is zero, with its log line.
int EmptyLine(TQIndexMetaDataFile& file);

// Marks the line buffer's last byte before a read: fgets ends its text there
// only when it filled the buffer. A mark among the data bytes would take a
// zero byte read there for the end of the line and split the line in two.
inline char* MarkLastByte(TQIndexMetaDataFile& file) {
  char* lastByte = file.mBuffer + file.mSize - 1;
  *lastByte = '\n';
  return lastByte;
}

// A line as the record readers meet it: either still in the stream's
// buffer, taken from there but not yet copied into mBuffer, or kept: copied
// into mBuffer, without its line end, as ReadLine leaves it (KeepLine).
struct LineView {
  const char* text = nullptr;  // the line's first byte
  size_t textLength = 0;       // ReadLine's length: up to a zero byte, without the line end
  size_t zeroStop = 0;         // up to a zero byte, with the line end
  size_t byteCount = 0;        // the bytes fgets would store, through the LF
  bool kept = true;            // in mBuffer (see above)
};

// Copies a line that TakeLine took into mBuffer, byte for byte as fgets
// would have stored it, and removes its line end as ReadLine does; from then
// on it is the line in mBuffer.
inline __attribute__((always_inline)) void KeepLine(TQIndexMetaDataFile& file, LineView* view) {
  if (view->kept) return;
  MarkLastByte(file);
  CopyBytes(file.mBuffer, view->text, view->byteCount);
  file.mBuffer[view->byteCount] = '\0';
  // The line end is found from the stream's bytes, not from the fresh copy,
  // whose reading back would wait for the copy to land.
  char* lineEnd = file.mBuffer + view->textLength;
  const size_t lineEndBytes = view->zeroStop - view->textLength;
  if (lineEndBytes == kLineDelimLength) {
    std::memset(lineEnd, '\0', kLineDelimLength);
  } else {
    for (size_t i = 0; i < lineEndBytes; ++i) lineEnd[i] = '\0';
  }
  view->text = file.mBuffer;
  view->kept = true;
}

// Takes the common line, one that lies whole in the stream's buffer and
// leaves the line buffer's last byte alone, without copying it. Returns
// whether it took the line, and then ReadLine's result in `result`; any
// other line is left to fgets, with the stream as it was. A line whose text
// is empty at once ends reading, and is kept.
inline __attribute__((always_inline)) bool TakeLine(TQIndexMetaDataFile& file, LineView* view,
                                                    int* result) {
  tqindex::BufferedLine line;
  const size_t limit = static_cast<size_t>(file.mSize) - 2;
  if (!tqindex::TakeBufferedLine(file.mFile, limit, &line)) return false;
  view->text = line.bytes;
  view->byteCount = line.length;
  view->zeroStop = line.textLength;
  view->textLength = WithoutLineEnd(line.bytes, line.textLength);
  view->kept = false;
  if (line.textLength != 0) {
    *result = kOk;
  } else {
    KeepLine(file, view);
    *result = EmptyLine(file);
  }
  return true;
}

// ReadLine, also handing back the length of the text it leaves in mBuffer.
int ReadLineInto(TQIndexMetaDataFile& file, size_t* textLength);

// ReadLine for the record readers, which look at most lines only once and
// need just the last one read in mBuffer: a line that TakeLine can take is
// left where it lies. `last`, the line read before, is kept before anything
// else happens to the stream or the line buffer, so that mBuffer holds it
// when this read ends reading.
inline __attribute__((always_inline)) int ReadLineView(TQIndexMetaDataFile& file, LineView* last,
                                                       LineView* view) {
  // A buffer is there only with a size above 0.
  if (file.mFile != nullptr && file.mBuffer != nullptr) {
    int result = kOk;
    if (TakeLine(file, view, &result)) return result;
  }
  KeepLine(file, last);
  size_t length = 0;
  const int rc = ReadLineInto(file, &length);
  view->text = file.mBuffer;
  view->textLength = length;
  view->kept = true;
  return rc;
}

// Whether the `length` bytes at `wanted` and at `key` are the same. Keys
// of one file tend to share their beginnings (paths, prefixes) and differ
// towards their ends, so the last eight bytes are compared first, in one
// word.
inline bool SameKey(const char* wanted, const char* key, size_t length) {
  if (length >= sizeof(uint64_t) && tqindex::LoadWord(wanted + length - sizeof(uint64_t)) !=
                                        tqindex::LoadWord(key + length - sizeof(uint64_t)))
    return false;
  return std::memcmp(wanted, key, length) == 0;
}

// Length of the line at `bytes` through its LF, when the LF comes within
// the first `count` bytes and no zero byte before it; else 0.
inline __attribute__((always_inline)) size_t PlainLineLength(const char* bytes, size_t count) {
  const size_t stop = tqindex::FindLineFeedOrZero(bytes, count);
  return stop < count && bytes[stop] == '\n' ? stop + 1 : 0;
}

// The key that Find looks for.
struct WantedKey {
  const char* key;
  size_t length;

  bool IsKeyOf(const LineView& line) const {
    return line.text[0] == kKeyMark && line.textLength - 1 == length &&
           SameKey(key, line.text + 1, length);
  }
};

// Find's pass over the lines that lie whole in the stream's buffer: each is
// looked at where it lies, the stream moved past it, until the key line
// with the wanted key, which it takes and returns true for. It returns false
// at the first line that it leaves to ReadLineView. Either way `last` is the
// last line taken, not kept (or left as it was, when none was taken).
inline __attribute__((always_inline)) bool PassToWantedKey(TQIndexMetaDataFile& file,
                                                           const WantedKey& wanted,
                                                           LineView* last) {
  char* begin;
  const char* end;
  if (file.mBuffer == nullptr || !tqindex::port::ReadArea(file.mFile, &begin, &end)) return false;
  const size_t limit = static_cast<size_t>(file.mSize) - 2;
  const char* line = begin;
  const char* lastLine = nullptr;
  size_t lastBytes = 0;
  bool found = false;
  while (line != end) {
    const size_t left = static_cast<size_t>(end - line);
    const size_t bytes = PlainLineLength(line, left < limit ? left : limit);
    if (bytes == 0) break;
    lastLine = line;
    lastBytes = bytes;
    line += bytes;
    if (lastLine[0] == kKeyMark && WithoutLineEnd(lastLine, bytes) - 1 == wanted.length &&
        SameKey(wanted.key, lastLine + 1, wanted.length)) {
      found = true;
      break;
    }
  }
  if (lastLine == nullptr) return false;
  *last = LineView{lastLine, WithoutLineEnd(lastLine, lastBytes), lastBytes, lastBytes, false};
  tqindex::port::SetReadPosition(file.mFile, line);
  return found;
}

// The record walk after the stream has been positioned.
int NextRecord(TQIndexMetaDataFile& file, std::string& key, std::string& value);

// Find's next line, which becomes `last`; false, with mFindStatus set to
// the reader's result, when there is none.
inline __attribute__((always_inline)) bool ReadNextLineForFind(TQIndexMetaDataFile& file,
                                                               LineView* last) {
  LineView line;
  const int rc = ReadLineView(file, last, &line);
  if (rc < 0) {
    file.mFindStatus = rc;
    return false;
  }
  *last = line;
  return true;
}

// Zeroes every CR and LF byte at the end of the `length` bytes of `text`;
// returns the length that is left.
size_t TrimLineEnd(char* text, size_t length);

}  // namespace tqindex

#endif  // TQINDEX_RECORDREADER_H
