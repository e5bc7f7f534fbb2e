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

// Bytes of the block allocated for a usable size of `size` (above 0, at
// most the largest size that fits): size + kBufferSlack, with the size
// rounded up to a power of two of at least 1024, but never beyond the
// largest size that fits. So a line grown 1024 bytes at a time moves its
// block only at each doubling, and the bytes that a realloc which copies
// has to move over the whole growth stay below twice the line, whatever
// its length. Pages of the block beyond the line are never written, so an
// allocator that maps large blocks keeps them from becoming resident.
size_t BlockBytesFor(int size);

}  // namespace tqindex

#endif  // TQINDEX_LINEBUFFER_H
