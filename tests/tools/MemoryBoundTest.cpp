// The tool's memory at catalog scale, held to its bounds by the kernel: each
// run gets an address space no larger than its bound allows, plus room for
// the program itself, and must finish in it.
#include <cstdio>

#include "ToolTest.h"

namespace tqtest {
namespace {

class MemoryBoundTest : public ToolTest {
 protected:
  void SetUp() override {
    if (UnderEmulator()) GTEST_SKIP() << "the limit would bound the emulator too";
  }
};

constexpr long kRecords = 1000000;
constexpr long kStrayLines = 300000;  // each a problem
constexpr long kMiB = 1L << 20;
// The program's own mappings: its code, its libraries, its stack.
constexpr long kProgramRoom = 16 * kMiB;

// `records` records of distinct keys, 80 bytes each, as a catalog holds.
void WriteCatalog(const std::string& path, long records) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  for (long i = 0; i < records; ++i)
    std::fprintf(file, "-/catalog/v%04ld/object-%010ld\r\n+blob:%037ld\r\n", i % 10000, i, i * 7);
  ASSERT_EQ(std::fclose(file), 0);
}

ToolRun Limited(long bytes) {
  ToolRun run;
  run.addressSpaceLimit = kProgramRoom + bytes;
  run.outputFile = "/dev/null";
  return run;
}

// 16 bytes for each distinct key and 16 MiB, whatever the file holds: a
// catalog of distinct keys, and a file of a million problems, whose report
// is written as it goes.
TEST_F(MemoryBoundTest, CheckStaysWithinSixteenBytesAKeyAndSixteenMebibytes) {
  const std::string catalog = dir_.File("catalog.idx");
  WriteCatalog(catalog, kRecords);
  const long bound = 16 * kRecords + 16 * kMiB;
  EXPECT_EQ(RunTool({"check", catalog}, Limited(bound)).status, 0);

  const std::string strays = dir_.File("strays.idx");
  std::string lines;
  for (long i = 0; i < kStrayLines; ++i) lines += "+\n";
  WriteFile(strays, lines);
  EXPECT_EQ(RunTool({"check", strays}, Limited(16 * kMiB)).status, 1);
  EXPECT_EQ(RunTool({"check", "--json", strays}, Limited(16 * kMiB)).status, 1);
}

// The bound of load (32 MiB beyond the longest record) is checked here the
// same way, once load streams its input.

}  // namespace
}  // namespace tqtest
