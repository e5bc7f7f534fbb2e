/*
 * Does the line buffer's size arithmetic in 64 bits, so that rounding or doubling near INT_MAX
 * cannot overflow.
 */
#include "LineBuffer.h"

#include <climits>

namespace tqindex {

// Subtracting 1 first keeps exact multiples: 1024 stays 1024, 1025 becomes 2048.
long long RoundedBufferSize(long long wanted) {
  return ((wanted - 1) / kBufferStep + 1) * kBufferStep;
}

bool BufferSizeFits(long long size) {
  return size > 0 && size <= static_cast<long long>(INT_MAX) - kBufferSlack;
}

size_t BlockBytesFor(int size) { return static_cast<size_t>(size) + kBufferSlack; }

long long ReadingBlockSize(long long blockSize, long long needed, long long bound) {
  long long size = 2 * blockSize;
  // A bound below needed, 0 included, leaves the doubled size standing.
  if (bound >= needed && bound < size) size = bound;
  if (size > static_cast<long long>(kLargestBufferSize))
    size = static_cast<long long>(kLargestBufferSize);
  return size > needed ? size : needed;
}

}  // namespace tqindex
