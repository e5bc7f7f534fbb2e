// The record file's writer: the checks of a record, its writing into the
// stream's buffer or out to the kernel, and the settling of the file's tail
// before appending. The checks and the common record's writing are defined
// here, inline, so that every write keeps them in its own code. Internal to
// the library.
#ifndef TQINDEX_RECORDWRITER_H
#define TQINDEX_RECORDWRITER_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "TQIndexMetaDataFile.h"
#include "common/ByteMasks.h"
#include "index_metadata/RecordFileCommon.h"
#include "index_metadata/RecordFormat.h"
#include "io/BufferedWrite.h"
#include "port/StreamBuffer.h"

namespace tqindex {

// Hands what an appending stream still buffers to the kernel under the
// appenders' lock; false when that failed or the bytes were dropped.
bool HandOverPending(TQIndexMetaDataFile& file, const char* function);

// Closes the stream once and forgets it; kOk, or kFailed with the log line.
int CloseStream(TQIndexMetaDataFile& file, const char* function);

inline bool WriteAllowed(TQIndexMetaDataFile& file) {
  if (file.mFile == nullptr || file.mOpenMode != kModeReadWrite) {
    file.mEvent.Debug(kWriteRecordFunction, "cannot write to the read-only file.");
    return false;
  }
  // A failed write may have left part of a record; the next record would be
  // glued onto it. GoToEnd ends that record and clears the indicator.
  if (tqindex::port::HasError(file.mFile)) {
    file.mEvent.Debug(kWriteRecordFunction, "the stream reported an error; append after GoToEnd");
    return false;
  }
  return true;
}

// Refuses (with the log line) a record that one write cannot hand over
// whole or one of whose lines no reader could hold.
bool FitsOrRefuse(TQIndexMetaDataFile& file, size_t keyLength, size_t valueLength);

// Texts longer than this are searched with memchr, shorter ones eight bytes
// at a time.
constexpr size_t kShortText = 64;

// Index of the first LF or zero byte in bytes[0, count), or count.
inline __attribute__((always_inline)) size_t FindStop(const char* bytes, size_t count) {
  if (count <= kShortText) return tqindex::FindLineFeedOrZero(bytes, count);
  const void* lineFeed = std::memchr(bytes, '\n', count);
  const size_t before =
      lineFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(lineFeed) - bytes) : count;
  const void* zero = std::memchr(bytes, '\0', before);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : before;
}

// Refuses, with the log line, a key or value that holds a line feed.
__attribute__((noinline, cold)) bool RefuseLineFeed(TQIndexMetaDataFile& file);

// Measures a key or value for writing: it is written up to its first zero
// byte, and refused (with the log line) when an LF comes before that.
// Inlined: every record has two texts measured.
inline __attribute__((always_inline)) bool MeasureForWriting(TQIndexMetaDataFile& file,
                                                             const std::string& text,
                                                             size_t* length) {
  const size_t stop = FindStop(text.data(), text.size());
  if (stop < text.size() && text[stop] == '\n') return RefuseLineFeed(file);
  *length = stop;
  return true;
}

// Refuses, with the log line, a key or value that ends with CR.
__attribute__((noinline, cold)) bool RefuseCarriageReturn(TQIndexMetaDataFile& file);

inline __attribute__((always_inline)) bool EndsWithoutCarriageReturn(TQIndexMetaDataFile& file,
                                                                     const std::string& text,
                                                                     size_t length) {
  if (!tqindex::EndsWithCarriageReturn(text.data(), length)) return true;
  return RefuseCarriageReturn(file);
}

inline __attribute__((always_inline)) char* Append(char* at, const char* bytes, size_t length) {
  CopyBytes(at, bytes, length);
  return at + length;
}

// Writes "-key\r\n+value\r\n". Returns the bytes written, -1 when the
// stream refused them, or -1000 when the file's tail could not be settled.
int PutRecord(TQIndexMetaDataFile& file, const char* key, size_t keyLength, const char* value,
              size_t valueLength);

// Appends `text` at `*at` when it holds no LF or zero byte and does not end
// with CR, the checks of WriteRecord; its bytes are checked in the copy, so
// that they are read once.
inline __attribute__((always_inline)) bool AppendPlain(char** at, const std::string& text) {
  const size_t length = text.size();
  CopyBytes(*at, text.data(), length);
  if (tqindex::FindLineFeedOrZero(text.data(), length) != length) return false;
  if (tqindex::EndsWithCarriageReturn(*at, length)) return false;
  *at += length;
  return true;
}

// The common record, stored as PutRecord stores it: key and value pass the
// checks of WriteRecord, and the record fits in the room left in the
// stream's buffer. Returns false, with nothing written, for any other
// record, which then takes the usual way with its checks and log lines.
inline __attribute__((always_inline)) bool PutPlainRecord(FILE* stream, const std::string& key,
                                                          const std::string& value, int* written) {
  const size_t total = key.size() + value.size() + tqindex::kRecordFrame;
  char* at = tqindex::BufferedRoom(stream, total);
  if (at == nullptr) return false;
  at = Append(at, &kKeyMark, 1);
  if (!AppendPlain(&at, key)) return false;
  at = Append(at, lineDelim, kLineDelimLength);
  at = Append(at, &kValueMark, 1);
  if (!AppendPlain(&at, value)) return false;
  at = Append(at, lineDelim, kLineDelimLength);
  tqindex::CommitBuffered(stream, at);
  *written = static_cast<int>(total);
  return true;
}

// GoToEnd's seek, with its log line when it fails.
int SeekToEnd(TQIndexMetaDataFile& file);

// GoToEnd on a regular file opened by Create: settles the file's tail and
// makes the stream append at the file's end.
int StartAppending(TQIndexMetaDataFile& file);

}  // namespace tqindex

#endif  // TQINDEX_RECORDWRITER_H
