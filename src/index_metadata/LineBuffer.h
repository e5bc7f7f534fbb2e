// Sizing rules of the line buffer behind TQIndexMetaDataFile::mBuffer.
#ifndef TQINDEX_LINEBUFFER_H
#define TQINDEX_LINEBUFFER_H

#include <cstddef>

namespace tqindex {

// mSize moves in steps of this many bytes.
constexpr int kBufferStep = 1024;
// Bytes past mSize that every block keeps for the wide-text converter.
constexpr int kBufferSlack = 100;

// The mSize that `wanted` bytes (above 0) round up to, as a 64-bit count so
// that callers can see when it leaves the 32-bit range.
long long RoundedBufferSize(long long wanted);

// Whether a usable size of `size` bytes, its slack included, fits in the
// signed 32-bit counts that mSize and the callers use.
bool BufferSizeFits(long long size);

// Bytes of the block allocated for a usable size of `size` (above 0). At
// least size + kBufferSlack, and larger while the buffer is small so that a
// long line grown 1024 bytes at a time costs few reallocations; beyond 2 MiB
// it exceeds the need by less than 2 MiB.
size_t BlockBytesFor(int size);

}  // namespace tqindex

#endif  // TQINDEX_LINEBUFFER_H
