// The record file's writer: the checks of a record, its writing into the
// stream's buffer or out to the kernel, and the settling of the file's tail
// before appending. The checks and the stores of a record's bytes are
// defined here, inline, so that the writing keeps them in its own code.
// Internal to the library.
#ifndef TQINDEX_RECORDWRITER_H
#define TQINDEX_RECORDWRITER_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "TQIndexMetaDataFile.h"
#include "common/ByteMasks.h"
#include "index_metadata/RecordBuffer.h"
#include "index_metadata/RecordFileCommon.h"
#include "index_metadata/RecordFormat.h"
#include "port/Port.h"

namespace tqindex {

// Hands what an appending stream still buffers to the kernel under the
// appenders' lock; false when that failed or the bytes were dropped.
bool HandOverPending(TQIndexMetaDataFile& file, const char* function);

// Closes the stream once and forgets it; kResultOk, or kResultFailed with the log line.
int CloseStream(TQIndexMetaDataFile& file, const char* function);

// Whether the file takes records: open by Create, with no error on its
// stream. A failed write may have left part of a record, and the next record
// would be glued onto it; GoToEnd ends that record and clears the indicator.
inline bool Writable(const TQIndexMetaDataFile& file) {
  return file.mFile != nullptr && file.mOpenMode == kModeReadWrite &&
         !tqindex::port::HasError(file.mFile);
}

// For a file that is not Writable: the log line that says why, and kResultFailed.
// Out of line, so that a write's common path needs no frame of its own.
__attribute__((noinline, cold)) int RefuseWrite(TQIndexMetaDataFile& file);

// Refuses (with the log line) a record that one write cannot hand over
// whole or one of whose lines no reader could hold.
bool FitsOrRefuse(TQIndexMetaDataFile& file, size_t keyLength, size_t valueLength);

// Texts longer than this are searched with memchr, shorter ones a group of
// bytes at a time (sixteen with SSE2, eight elsewhere).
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

// A key or value as the writer takes it: its bytes and how many of them
// are written.
struct RecordText {
  const char* bytes;
  size_t length;
};

inline RecordText WholeText(const std::string& text) { return {text.data(), text.size()}; }

// Measures a key or value for writing: it is written up to its first zero
// byte, and refused (with the log line) when an LF comes before that.
// Inlined: every record has two texts measured.
inline __attribute__((always_inline)) bool MeasureForWriting(TQIndexMetaDataFile& file,
                                                             RecordText* text) {
  const size_t stop = FindStop(text->bytes, text->length);
  if (stop < text->length && text->bytes[stop] == '\n') return RefuseLineFeed(file);
  text->length = stop;
  return true;
}

// Refuses, with the log line, a key or value that ends with CR.
__attribute__((noinline, cold)) bool RefuseCarriageReturn(TQIndexMetaDataFile& file);

inline __attribute__((always_inline)) bool EndsWithoutCarriageReturn(TQIndexMetaDataFile& file,
                                                                     RecordText text) {
  if (!tqindex::EndsWithCarriageReturn(text.bytes, text.length)) return true;
  return RefuseCarriageReturn(file);
}

inline __attribute__((always_inline)) char* Append(char* at, const char* bytes, size_t length) {
  CopyBytes(at, bytes, length);
  return at + length;
}

// Who checks a record's texts: the caller, who measured them with their log
// lines (kByCaller), or the store itself, for a caller's whole strings
// (kInCopy). Those are checked as they are copied, so that their bytes are
// read once; a record that fails there takes the measuring, with its log
// lines, before it is written.
enum class TextCheck { kByCaller, kInCopy };

// Stores `text` at `at` and returns its end. Checked in the copy, it is
// stored only when it holds no LF or zero byte and does not end with CR, the
// checks of WriteRecord; null when it fails them.
template <TextCheck kCheck>
inline __attribute__((always_inline)) char* StoreText(char* at, RecordText text) {
  CopyBytes(at, text.bytes, text.length);
  if (kCheck == TextCheck::kInCopy) {
    if (tqindex::FindLineFeedOrZero(text.bytes, text.length) != text.length) return nullptr;
    if (tqindex::EndsWithCarriageReturn(at, text.length)) return nullptr;
  }
  return at + text.length;
}

// Stores "-key\r\n+value\r\n" at `at`, where there is room for it; returns
// the record's end, or null when a text checked in the copy failed.
template <TextCheck kCheck>
inline __attribute__((always_inline)) char* StoreRecord(char* at, RecordText key,
                                                        RecordText value) {
  at = Append(at, &kKeyMark, 1);
  at = StoreText<kCheck>(at, key);
  if (at == nullptr) return nullptr;
  at = Append(at, kLineEnd, kLineEndLength);
  at = Append(at, &kValueMark, 1);
  at = StoreText<kCheck>(at, value);
  if (at == nullptr) return nullptr;
  return Append(at, kLineEnd, kLineEndLength);
}

// The ways of PutRecord for a record that the buffer's room does not take
// as it stands: measuring texts that failed their check in the copy, and
// handing the record over when the buffer has no room for it.
int MeasureAndPut(TQIndexMetaDataFile& file, RecordText key, RecordText value);
int HandOverAndPut(TQIndexMetaDataFile& file, RecordText key, RecordText value, size_t total);

// Writes the record "-key\r\n+value\r\n", the only way a record is written.
// Returns the bytes written, -1 when the stream refused them, or -1000 when
// a text is refused (logged) or the file's tail could not be settled.
//
// The kernel gets whole records only, so that the records of writers that
// append to one file at once interleave whole, and a failed or cut write
// damages no record but its own. A record that fits in the room left in the
// buffer where records wait (RecordBuffer) is stored there at once; others
// take HandOverAndPut. The stream is this object's alone and the object is
// used by one thread at a time, so storing takes no lock.
template <TextCheck kCheck>
int PutRecord(TQIndexMetaDataFile& file, RecordText key, RecordText value);

// GoToEnd's seek, with its log line when it fails.
int SeekToEnd(TQIndexMetaDataFile& file);

// GoToEnd on a regular file opened by Create: settles the file's tail and
// makes the stream append at the file's end.
int StartAppending(TQIndexMetaDataFile& file);

}  // namespace tqindex

#endif  // TQINDEX_RECORDWRITER_H
