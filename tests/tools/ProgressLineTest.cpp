// The progress line's text: the units, the share, the rate and the time
// left, each only once it is known.
#include <gtest/gtest.h>

#include "output/Progress.h"

namespace tqtest {
namespace {

TEST(ProgressLineTest, SaysWhatIsKnown) {
  struct Case {
    uint64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, 0, "tqindex: check: 0 B"},
      {0, 2048, 0, "tqindex: check: 0 B of 2.0 KiB (0%)"},
      {3 << 20, 0, 2, "tqindex: check: 3.0 MiB, 1.5 MiB/s"},
      {3 << 20, 6 << 20, 2, "tqindex: check: 3.0 MiB of 6.0 MiB (50%), 1.5 MiB/s, 2 s left"},
      {1 << 20, 301 << 20, 1,
       "tqindex: check: 1.0 MiB of 301.0 MiB (0%), 1.0 MiB/s, 5 min 0 s left"},
      {uint64_t{5} << 30, uint64_t{8} << 40, 1,
       "tqindex: check: 5.0 GiB of 8.0 TiB (0%), 5.0 GiB/s, 27 min 17 s left"},
      {uint64_t{1} << 20, uint64_t{8} << 30, 1,
       "tqindex: check: 1.0 MiB of 8.0 GiB (0%), 1.0 MiB/s, 2 h 16 min left"},
      {9000, 9000, 3, "tqindex: check: 8.8 KiB of 8.8 KiB (100%), 2.9 KiB/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tqcli::ProgressLine("check", c.done, c.total, c.seconds), c.line);
}

}  // namespace
}  // namespace tqtest
