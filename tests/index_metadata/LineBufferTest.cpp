// The sizing rules behind the line buffer: rounding, the 32-bit limit, and
// the block sizes that IncreaseBuffer relies on when it skips a realloc.
#include <climits>

#include "TestSupport.h"
#include "index_metadata/LineBuffer.h"

namespace {

using tqindex::BlockBytesFor;
using tqindex::BufferSizeFits;
using tqindex::ReadingBlockSize;
using tqindex::RoundedBufferSize;

TEST(LineBufferTest, RoundsUpToWholeSteps) {
  const long long cases[][2] = {{1, 1024},
                                {1024, 1024},
                                {1025, 2048},
                                {3000, 3072},
                                {INT_MAX - 1023LL, INT_MAX - 1023LL},
                                {INT_MAX, 1LL << 31}};
  for (const auto& row : cases) EXPECT_EQ(RoundedBufferSize(row[0]), row[1]) << row[0];
}

TEST(LineBufferTest, SizeFitsWhileItsSlackStaysIn32Bits) {
  EXPECT_TRUE(BufferSizeFits(1024));
  EXPECT_TRUE(BufferSizeFits(INT_MAX - 1023LL));
  EXPECT_TRUE(BufferSizeFits(INT_MAX - 100LL));
  EXPECT_FALSE(BufferSizeFits(INT_MAX - 99LL));
  EXPECT_FALSE(BufferSizeFits(1LL << 31));
  EXPECT_FALSE(BufferSizeFits(0));
}

// IncreaseBuffer keeps a block when the new size needs no more bytes than the
// old one got, so the block must hold the slack; it holds no more, so that
// the block of a long line is no larger than the line.
TEST(LineBufferTest, BlockHoldsTheSizeAndItsSlack) {
  for (int size : {1024, 5120, (64 << 20) + 1024, INT_MAX - 1023})
    EXPECT_EQ(BlockBytesFor(size), static_cast<size_t>(size) + 100) << size;
}

// A line that outgrows its block: the next block doubles, unless the rest of
// the file bounds the line to less, but always holds the step needed and
// never leaves the 32-bit range.
TEST(LineBufferTest, ReadingBlockDoublesWithinTheFileAndTheLimit) {
  constexpr long long kLargest = INT_MAX - 1023LL;
  const struct {
    long long block, needed, bound, size;
  } cases[] = {
      {1024, 2048, 0, 2048},                     // unknown bound: doubling
      {4096, 5120, 0, 8192},                     //
      {4096, 5120, 6144, 6144},                  // the file ends before the doubled size
      {4096, 5120, 1 << 20, 8192},               // a bound beyond the doubling changes nothing
      {4096, 5120, 3072, 8192},                  // a bound below the need is stale: doubling
      {4096, 5120, 5120, 5120},                  //
      {kLargest - 1024, kLargest, 0, kLargest},  // never beyond the largest size
      {1LL << 30, (1LL << 30) + 1024, 0, kLargest},
  };
  for (const auto& row : cases)
    EXPECT_EQ(ReadingBlockSize(row.block, row.needed, row.bound), row.size)
        << row.block << " " << row.needed << " " << row.bound;
}

}  // namespace
