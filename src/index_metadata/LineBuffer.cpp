#include "LineBuffer.h"

#include <climits>

namespace tqindex {

namespace {
constexpr size_t kGeometricLimit = size_t{2} << 20;
}

long long RoundedBufferSize(long long wanted) {
  return ((wanted - 1) / kBufferStep + 1) * kBufferStep;
}

bool BufferSizeFits(long long size) {
  return size > 0 && size <= static_cast<long long>(INT_MAX) - kBufferSlack;
}

size_t BlockBytesFor(int size) {
  const size_t wanted = static_cast<size_t>(size);
  size_t capacity = kBufferStep;
  while (capacity < wanted && capacity < kGeometricLimit) capacity *= 2;
  if (capacity < wanted)
    capacity = (wanted + kGeometricLimit - 1) / kGeometricLimit * kGeometricLimit;
  return capacity + kBufferSlack;
}

}  // namespace tqindex
