// Sizing rules of the line buffer behind TQIndexMetaDataFile::mBuffer.
#ifndef TQINDEX_LINEBUFFER_H
#define TQINDEX_LINEBUFFER_H

#include <climits>
#include <cstddef>

namespace tqindex {

// mSize moves in steps of this many bytes.
constexpr int kBufferStep = 1024;
// Bytes past mSize that every block keeps for the wide-text converter.
constexpr int kBufferSlack = 100;
// The largest mSize: whole steps that, with the slack, fit a signed 32-bit
// count.
constexpr int kLargestBufferSize = (INT_MAX - kBufferSlack) / kBufferStep * kBufferStep;

// The mSize that `wanted` bytes (above 0) round up to, as a 64-bit count so
// that callers can see when it leaves the 32-bit range.
long long RoundedBufferSize(long long wanted);

// Whether a usable size of `size` bytes, its slack included, fits in the
// signed 32-bit counts that mSize and the callers use.
bool BufferSizeFits(long long size);

// Bytes of the block that IncreaseBuffer allocates for a usable size of
// `size` (above 0): the size and its slack, nothing more. A block may hold
// more (ReadLine grows it ahead of a long line, see ReadingBlockSize), but
// no caller counts on that: a block whose size is not known is taken to
// hold just this much.
size_t BlockBytesFor(int size);

// The usable size of the next block for a line that has filled a block of
// `blockSize` usable bytes and now needs `needed` (both multiples of the
// step): twice the block, so that a line grown one step at a time moves its
// block only at each doubling and the bytes that a realloc which copies
// moves over the whole line stay below twice the line; but no more than
// `bound`, the most the rest of the file can fill (0 when unknown), so that
// a long last line gets a block of its own size, not one twice as large,
// and never beyond the largest size that fits.
long long ReadingBlockSize(long long blockSize, long long needed, long long bound);

}  // namespace tqindex

#endif  // TQINDEX_LINEBUFFER_H
