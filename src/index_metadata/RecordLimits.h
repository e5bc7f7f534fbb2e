// The largest records and lines that the library writes and reads, shared
// with the tool so that both refuse the same records.
#ifndef TQINDEX_RECORDLIMITS_H
#define TQINDEX_RECORDLIMITS_H

#include <cstddef>

#include "index_metadata/LineBuffer.h"

namespace tqindex {

// The longest line, line feed included, that ReadLine can hold: a read
// into the largest buffer keeps two of its bytes free.
constexpr long long kLongestReadableLine = kLargestBufferSize - 2;

// The most bytes that one write hands the kernel on Linux. A record goes
// out in one write, so that no other writer's record can come between its
// bytes; a larger one is refused.
constexpr long long kMostRecordBytes = 0x7ffff000;

// Bytes of a record's key or value line beside the text: the mark and CR LF.
constexpr long long kLineFrame = 3;

// Whether a record with a key of `keyLength` bytes and a value of
// `valueLength` bytes can be written in one write and each of its lines
// read back.
inline bool RecordFits(size_t keyLength, size_t valueLength) {
  const unsigned long long key = keyLength, value = valueLength;
  const unsigned long long longestText = kLongestReadableLine - kLineFrame;
  return key <= longestText && value <= longestText &&
         key + value + 2 * kLineFrame <= static_cast<unsigned long long>(kMostRecordBytes);
}

}  // namespace tqindex

#endif  // TQINDEX_RECORDLIMITS_H
