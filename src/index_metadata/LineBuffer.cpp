#include "LineBuffer.h"

#include <climits>

namespace tqindex {

namespace {

// The largest usable size that BufferSizeFits allows, in whole steps.
constexpr size_t kLargestSize =
    static_cast<size_t>(INT_MAX - kBufferSlack) / kBufferStep * kBufferStep;

}  // namespace

long long RoundedBufferSize(long long wanted) {
  return ((wanted - 1) / kBufferStep + 1) * kBufferStep;
}

bool BufferSizeFits(long long size) {
  return size > 0 && size <= static_cast<long long>(INT_MAX) - kBufferSlack;
}

size_t BlockBytesFor(int size) {
  const size_t wanted = static_cast<size_t>(size);
  size_t capacity = kBufferStep;
  while (capacity < wanted) capacity *= 2;
  if (capacity > kLargestSize) capacity = kLargestSize;
  return capacity + kBufferSlack;
}

}  // namespace tqindex
