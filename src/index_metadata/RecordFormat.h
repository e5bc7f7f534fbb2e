// The index metadata file's record format, in one place for the library's
// readers and writers and for the tool: the lines' marks and end, what a
// key or value may hold to read back as written, how a line read is cut to
// its text, and the largest records and lines.
#ifndef TQINDEX_RECORDFORMAT_H
#define TQINDEX_RECORDFORMAT_H

#include <cstddef>
#include <cstring>

#include "index_metadata/LineBuffer.h"

namespace tqindex {

// A record is a key line, kKeyMark and the key, then a value line,
// kValueMark and the value, each ended by kLineEnd.
constexpr char kKeyMark = '-';
constexpr char kValueMark = '+';
constexpr char kLineEnd[] = "\r\n";
constexpr size_t kLineEndLength = sizeof kLineEnd - 1;

// Bytes of a record's key or value line beside the text: the mark and CR LF.
constexpr long long kLineFrame = 1 + kLineEndLength;
// Bytes of a record beside its key and value.
constexpr size_t kRecordFrame = 2 * kLineFrame;

// What keeps the stored text of a key or value (its bytes up to the first
// zero byte, where writers stop) from reading back as written: an LF would
// split its line, and a CR at its end is taken off with the line end.
enum class TextFlaw { kNone, kLineFeed, kCarriageReturnAtEnd };

inline bool EndsWithCarriageReturn(const char* text, size_t length) {
  return length > 0 && text[length - 1] == '\r';
}

inline TextFlaw FlawOfStoredText(const char* text, size_t length) {
  if (std::memchr(text, '\n', length) != nullptr) return TextFlaw::kLineFeed;
  if (EndsWithCarriageReturn(text, length)) return TextFlaw::kCarriageReturnAtEnd;
  return TextFlaw::kNone;
}

// The reading rule: the length of a line's `length` bytes, up to its first
// zero byte, without every CR and LF at their end.
inline __attribute__((always_inline)) size_t WithoutLineEnd(const char* text, size_t length) {
  // Most lines end with CR LF, which one test takes off, and the byte before
  // is above CR.
  if (length >= kLineEndLength &&
      std::memcmp(text + length - kLineEndLength, kLineEnd, kLineEndLength) == 0)
    length -= kLineEndLength;
  while (length > 0 && static_cast<unsigned char>(text[length - 1]) <= '\r' &&
         (text[length - 1] == '\n' || text[length - 1] == '\r'))
    --length;
  return length;
}

// The longest line, line feed included, that ReadLine can hold: a read
// into the largest buffer keeps two of its bytes free.
constexpr long long kLongestReadableLine = kLargestBufferSize - 2;

// The most bytes that one write hands the kernel on Linux. A record goes
// out in one write, so that no other writer's record can come between its
// bytes; a larger one is refused.
constexpr long long kMostRecordBytes = 0x7ffff000;

// Whether a record with a key of `keyLength` bytes and a value of
// `valueLength` bytes can be written in one write and each of its lines
// read back.
inline bool RecordFits(size_t keyLength, size_t valueLength) {
  const unsigned long long key = keyLength, value = valueLength;
  const unsigned long long longestText = kLongestReadableLine - kLineFrame;
  return key <= longestText && value <= longestText &&
         key + value + kRecordFrame <= static_cast<unsigned long long>(kMostRecordBytes);
}

// The writer's buffers hold whole records from their first byte on, and no
// key or value holds an LF: every second LF ends a record.
//
// The bytes of the whole records among the first `length` of `records`.
inline size_t WholeRecordBytes(const char* records, size_t length) {
  size_t whole = 0;
  bool inRecord = false;
  for (const char* at = records; at < records + length;) {
    const void* lineFeed = std::memchr(at, '\n', static_cast<size_t>(records + length - at));
    if (lineFeed == nullptr) break;
    at = static_cast<const char*>(lineFeed) + 1;
    inRecord = !inRecord;
    if (!inRecord) whole = static_cast<size_t>(at - records);
  }
  return whole;
}

// The number of records in `length` bytes of whole records.
inline size_t RecordCount(const char* records, size_t length) {
  size_t lineFeeds = 0;
  const char* end = records + length;
  for (const char* at = records; at < end;) {
    const void* lineFeed = std::memchr(at, '\n', static_cast<size_t>(end - at));
    if (lineFeed == nullptr) break;
    ++lineFeeds;
    at = static_cast<const char*>(lineFeed) + 1;
  }
  return lineFeeds / 2;
}

}  // namespace tqindex

#endif  // TQINDEX_RECORDFORMAT_H
