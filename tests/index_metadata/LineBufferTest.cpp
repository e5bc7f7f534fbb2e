// The sizing rules behind the line buffer: rounding, the 32-bit limit, and
// the block sizes that IncreaseBuffer relies on when it skips a realloc.
#include <climits>

#include "TestSupport.h"
#include "index_metadata/LineBuffer.h"

namespace {

using tqindex::BlockBytesFor;
using tqindex::BufferSizeFits;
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
// old one got, so the block size must hold the slack and never fall as the
// size rises.
TEST(LineBufferTest, BlockHoldsTheSlackAndGrowsWithTheSize) {
  size_t previous = 0;
  for (long long size = 1024; size <= INT_MAX - 1023LL;
       size += size < (16 << 20) ? 1024 : 1 << 24) {
    const size_t bytes = BlockBytesFor(static_cast<int>(size));
    ASSERT_GE(bytes, static_cast<size_t>(size) + 100) << size;
    ASSERT_GE(bytes, previous) << size;
    // Growth by doubling: never more than twice the need, nor beyond the
    // largest size that fits.
    ASSERT_LT(bytes - 100, 2 * static_cast<size_t>(size)) << size;
    ASSERT_LE(bytes, static_cast<size_t>(INT_MAX - 1023) + 100) << size;
    previous = bytes;
  }
  EXPECT_EQ(BlockBytesFor(INT_MAX - 1023), static_cast<size_t>(INT_MAX - 1023) + 100);
  EXPECT_EQ(BlockBytesFor((64 << 20) + 1024), (size_t{128} << 20) + 100);
}

}  // namespace
