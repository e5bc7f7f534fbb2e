// The tool's memory at catalog scale, held to its bounds by the kernel: each
// run gets an address space no larger than its bound allows, plus room for
// the program itself, and must finish in it.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

class MemoryBoundTest : public ToolTest {
 protected:
  void SetUp() override {
    if (UnderEmulator()) GTEST_SKIP() << "the limit would bound the emulator too";
    if (UnderSanitizer())
      GTEST_SKIP() << "the sanitizers reserve more address space than the bound";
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

// A value line or a line that is neither is read through, not held: what
// check says of it comes from its first byte, its first zero byte and
// whether its text is empty.
TEST_F(MemoryBoundTest, CheckHoldsNoLongLineThatIsNoKeyLine) {
  const std::string file = dir_.File("long.idx");
  const long value = 40 * kMiB;
  WriteFile(file, "-a\r\n+" + std::string(value, 'v') + std::string("\0z\r\n", 4) +
                      std::string(20 * kMiB, '\r') + "\r\n" + RecordBytes("b", "2"));
  ToolRun limited = Limited(16 * kMiB);
  limited.outputFile.reset();  // the report is small: collected
  const ToolResult result = RunTool({"check", "--json", file}, limited);
  ASSERT_EQ(result.status, 1) << result.err;
  const nlohmann::json problems = nlohmann::json::parse(result.out)["problems"];
  ASSERT_EQ(problems.size(), 2u) << result.out;
  EXPECT_EQ(problems[0]["kind"], "zero-in-line");
  EXPECT_THAT(problems[0]["message"].get<std::string>(),
              ::testing::HasSubstr("offset " + std::to_string(5 + value)));
  EXPECT_EQ(problems[1]["kind"], "empty-line");
  EXPECT_EQ(problems[1]["line"], 3);
}

// 32 MiB beyond the longest record, whatever the input's size: a million
// records into a new file, then appended to it, from plain and JSON input.
TEST_F(MemoryBoundTest, LoadStaysWithinThirtyTwoMebibytesBeyondItsLongestRecord) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer's allocator reserves more than the limit";
  const std::string catalog = dir_.File("catalog.idx");
  WriteCatalog(catalog, kRecords);
  const long bound = 32 * kMiB + 80;
  for (const char* format : {"plain", "json"}) {
    SCOPED_TRACE(format);
    const std::string dump = dir_.File("dump");
    ToolRun dumping;
    dumping.outputFile = dump;
    ASSERT_EQ(
        RunTool(format == std::string("json") ? std::vector<std::string>{"dump", "--json", catalog}
                                              : std::vector<std::string>{"dump", catalog},
                dumping)
            .status,
        0);
    const std::string loaded = dir_.File("loaded.idx");
    std::remove(loaded.c_str());
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(RunTool({"load", "--no-sync", loaded, dump}, Limited(bound)).status, 0);
    EXPECT_EQ(ReadFile(loaded), ReadFile(catalog) + ReadFile(catalog));
  }
}

}  // namespace
}  // namespace tqtest
