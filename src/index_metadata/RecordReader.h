// The record file's line reader, walk and key lookup, as the class's
// methods call them: one type for a line as fgets would have stored it
// (StoredLine), made from the one way to take a line where it lies in the
// stream's read area (io/StoredLine.h), and one way to read the next line,
// with fgets as the fallback (ReadNextLine). The helpers of the per-line paths are
// defined here, inline, so that the walk and Find keep them in their loops.
// Internal to the library.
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
#include "io/StoredLine.h"
#include "port/Port.h"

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

// A line as fgets would have stored it in mBuffer, and what ReadLine makes
// of it, wherever its bytes lie. fgets stores the bytes through the LF; a
// zero byte among them ends the text; ReadLine then takes every CR and LF
// off the text's end. Every reader builds its lines with InReadArea or
// Kept, so that this rule is written once.
//
// A line is either still where it lies in the stream's read area, the
// stream already moved past it, or kept: copied into mBuffer as fgets would
// have stored it, its line end zeroed as ReadLine leaves it (KeepLine).
struct StoredLine {
  const char* bytes = nullptr;  // the first byte: in the read area, or mBuffer once kept
  size_t stored = 0;            // the bytes fgets stores: through the LF
  size_t zeroStop = 0;          // the bytes before the first zero byte, at most `stored`
  size_t textLength = 0;        // ReadLine's text: zeroStop less the CR and LF at its end
  bool kept = true;

  // The `stored` bytes at `bytes` in the read area, the first zero byte
  // among them at `zeroStop` (or none: `stored`).
  static StoredLine InReadArea(const char* bytes, size_t stored, size_t zeroStop) {
    return StoredLine{bytes, stored, zeroStop, WithoutLineEnd(bytes, zeroStop), false};
  }
  // The text of `textLength` bytes that fgets and ReadLine left in mBuffer.
  static StoredLine Kept(const char* buffer, size_t textLength) {
    return StoredLine{buffer, textLength, textLength, textLength, true};
  }
  // A line whose first byte is zero ends reading as the end of the file does.
  bool EndsReading() const { return zeroStop == 0; }
  char Mark() const { return bytes[0]; }
};

// The longest line that a read into mBuffer takes whole while it leaves the
// buffer's last byte alone: fgets keeps one byte for the ending zero, and a
// line that reaches the last byte makes ReadLine grow the buffer.
inline size_t LongestTakenLine(const TQIndexMetaDataFile& file) {
  return static_cast<size_t>(file.mSize) - 2;
}

// Copies a line taken where it lies into mBuffer, byte for byte as fgets
// would have stored it, and removes its line end as ReadLine does; from then
// on it is the line in mBuffer.
inline __attribute__((always_inline)) void KeepLine(TQIndexMetaDataFile& file, StoredLine* line) {
  if (line->kept) return;
  // Read before the copy: a store through char* may alias any of them.
  char* buffer = file.mBuffer;
  const StoredLine taken = *line;
  MarkLastByte(file);
  CopyBytes(buffer, taken.bytes, taken.stored);
  buffer[taken.stored] = '\0';
  // The line end is found from the stream's bytes, not from the fresh copy,
  // whose reading back would wait for the copy to land.
  char* lineEnd = buffer + taken.textLength;
  const size_t lineEndBytes = taken.zeroStop - taken.textLength;
  if (lineEndBytes == kLineEndLength) {
    std::memset(lineEnd, '\0', kLineEndLength);
  } else {
    for (size_t i = 0; i < lineEndBytes; ++i) lineEnd[i] = '\0';
  }
  line->bytes = buffer;
  line->kept = true;
}

// The next line taken from the stream's read area, the stream moved past
// it; false when TakeStreamLine leaves it to fgets.
inline __attribute__((always_inline)) bool TakeFromStream(TQIndexMetaDataFile& file,
                                                          StoredLine* line) {
  AreaLine taken;
  // A buffer is there only with a size above 0.
  if (file.mFile == nullptr || file.mBuffer == nullptr ||
      !TakeStreamLine(file.mFile, LongestTakenLine(file), &taken))
    return false;
  *line = StoredLine::InReadArea(taken.bytes, taken.stored, taken.zeroStop);
  return true;
}

// ReadLine's fallback for any line that TakeFromStream leaves: fgets into
// mBuffer, which grows while the line fills it. On success the line is the
// one in mBuffer.
int ReadLineByFgets(TQIndexMetaDataFile& file, StoredLine* line);

// Reads the next line into `line`, ReadLine's way, and returns ReadLine's
// result: taken where it lies when it can be, else read by fgets. The
// readers look at most lines only once and need just the last one read in
// mBuffer, so a line taken is kept only when fgets is about to touch the
// stream or the line buffer, or when it ends reading. On failure mBuffer
// holds what ReadLine leaves there, and `line` is not to be read again.
inline __attribute__((always_inline)) int ReadNextLine(TQIndexMetaDataFile& file,
                                                       StoredLine* line) {
  StoredLine taken;
  if (TakeFromStream(file, &taken)) {
    *line = taken;
    if (!taken.EndsReading()) return kResultOk;
    KeepLine(file, line);
    return EmptyLine(file);
  }
  KeepLine(file, line);
  return ReadLineByFgets(file, line);
}

// The key that Find looks for.
struct WantedKey {
  const char* key;
  size_t length;

  // Whether the line is a key line whose text, after the mark, is the key.
  bool IsKeyOf(const StoredLine& line) const {
    return line.textLength == length + 1 && line.Mark() == kKeyMark &&
           std::memcmp(line.bytes + 1, key, length) == 0;
  }
  // IsKeyOf for the line that FindStoredLine found at `bytes`.
  bool IsKeyAt(const char* bytes, size_t stored, size_t zeroStop) const {
    return IsKeyOf(StoredLine::InReadArea(bytes, stored, zeroStop));
  }
};

// Find's pass over the lines of the stream's read area, up to the key line
// with the wanted key, which it takes and returns true for; the stream is
// moved past the lines it took once, at its end. It returns false at the
// first line that it leaves to ReadNextLine, which is also the one to read
// a line that ends reading. Either way `last` is the last line taken, not
// kept (or left as it was, when none was taken).
bool PassToWantedKey(TQIndexMetaDataFile& file, const WantedKey& wanted, StoredLine* last);

// The record walk after the stream has been positioned.
int NextRecord(TQIndexMetaDataFile& file, std::string& key, std::string& value);

// Find's next line, which becomes `last`; false, with mFindStatus set to
// the reader's result, when there is none.
inline __attribute__((always_inline)) bool ReadNextLineForFind(TQIndexMetaDataFile& file,
                                                               StoredLine* last) {
  const int rc = ReadNextLine(file, last);
  if (rc >= 0) return true;
  file.mFindStatus = rc;
  return false;
}

// Find's way to the next key line with the wanted key, which becomes
// `last`: the pass over the read area, and ReadNextLine for each line that
// the pass leaves. False, with mFindStatus set, when reading ends first.
inline __attribute__((always_inline)) bool ReachWantedKey(TQIndexMetaDataFile& file,
                                                          const WantedKey& wanted,
                                                          StoredLine* last) {
  while (!PassToWantedKey(file, wanted, last)) {
    if (!ReadNextLineForFind(file, last)) return false;
    if (wanted.IsKeyOf(*last)) return true;
  }
  return true;
}

// Zeroes every CR and LF byte at the end of the `length` bytes of `text`;
// returns the length that is left.
size_t TrimLineEnd(char* text, size_t length);

}  // namespace tqindex

#endif  // TQINDEX_RECORDREADER_H
