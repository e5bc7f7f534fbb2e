// The largest record: one write must carry it whole and a reader must hold
// each of its lines. The rule at its boundaries, and WriteRecord's refusal
// of a record just beyond it where the machine has the memory for one.
#include <cstdint>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "index_metadata/RecordFormat.h"

namespace {

using tqindex::kLongestReadableLine;
using tqindex::kMostRecordBytes;
using tqindex::RecordFits;

constexpr size_t kMost = static_cast<size_t>(kMostRecordBytes);

class RecordLimitTest : public tqtest::FileTest {};

TEST_F(RecordLimitTest, RecordFitsOneWriteAndItsLinesOneRead) {
  struct Case {
    size_t key, value;
    bool fits;
  };
  const Case cases[] = {
      {0, 0, true},
      {1, kMost - 7, true},   // exactly one write's worth
      {1, kMost - 6, false},  // one byte more
      {kMost - 6, 0, true},
      {kMost - 5, 0, false},
      {kMost / 2, kMost / 2 - 6, true},
      {kMost / 2, kMost / 2 - 5, false},
      {SIZE_MAX, 0, false},  // no wrap-around of the sum
      {0, SIZE_MAX, false},
      {SIZE_MAX, SIZE_MAX, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecordFits(c.key, c.value), c.fits) << c.key << " " << c.value;
  // A line that fits one write is always short enough for a reader, so the
  // write is the limit that counts on Linux.
  static_assert(kMostRecordBytes - 3 < kLongestReadableLine, "the line limit is the wider one");
  EXPECT_EQ(kLongestReadableLine, 2147482622LL);
}

// Bytes the kernel says it can still hand out.
long long AvailableMemory() {
  std::ifstream info("/proc/meminfo");
  for (std::string name; info >> name;) {
    long long kib = 0;
    info >> kib;
    if (name == "MemAvailable:") return kib * 1024;
    info.ignore(256, '\n');
  }
  return 0;
}

// The value alone takes 2 GiB, and WriteRecord takes it by value, a copy.
TEST_F(RecordLimitTest, ARecordBeyondOneWriteIsRefusedAndNothingWritten) {
  if (tqtest::UnderSanitizer() || tqtest::UnderEmulator() || AvailableMemory() < (8LL << 30))
    GTEST_SKIP() << "needs 8 GiB of free memory; the rule's boundaries are tested above";
  const std::string path = dir_.NewFileWith("-a\r\n+x\r\n");
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create(path), 0);
  ASSERT_EQ(file.GoToEnd(), 0);
  std::string value(kMost - 6, 'v');
  EXPECT_EQ(file.WriteRecord("k", value), -1000);
  value.clear();
  value.shrink_to_fit();
  EXPECT_EQ(log_.Lines(),
            std::vector<tqtest::LogLine>{tqtest::Error(
                "TQIndexMetaDataFile::WriteRecord",
                "record of 2147479553 bytes is longer than one write or one read line can carry")});
  EXPECT_EQ(file.WriteRecord("b", "y"), 8);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(tqtest::ReadFile(path), "-a\r\n+x\r\n-b\r\n+y\r\n");
}

}  // namespace
