// Several `tqindex put` loops on one file at once lose no record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"
#include "ToolRunner.h"

namespace {

// Four threads each start the tool 100 times, one record per start, all on the same file; after
// they end, one reader walks the result. Keys and values follow from the loop and put numbers
// alone, so the check computes them again instead of sharing them with the writers.
constexpr int kLoops = 4;
constexpr int kPutsPerLoop = 100;

std::string KeyOf(int loop, int put) {
  return "loop" + std::to_string(loop) + "-" + std::to_string(put);
}

// Values of different lengths, some longer than a stream buffer.
std::string ValueOf(int loop, int put) {
  // A minimum, not an exact length: loop 3, put 99 gives 1 + 1200 % 300 = 1, so its value stays
  // "loop3-99:", while put 25 gives 20025 bytes.
  const size_t length = put % 25 == 0 ? 20000 + put : 1 + (loop * 37 + put * 11) % 300;
  std::string value = KeyOf(loop, put) + ":";
  while (value.size() < length) value += static_cast<char>('a' + value.size() % 26);
  return value;
}

TEST(ConcurrentPutTest, PutLoopsOnOneFileLoseNoRecord) {
  if (tqtest::UnderEmulator())
    GTEST_SKIP() << "hundreds of program starts under an emulator; runs natively only";
  tqtest::TempDir dir;
  const std::string path = dir.File("shared.idx");
  std::vector<std::vector<tqtest::ToolResult>> failures(kLoops);
  std::vector<std::thread> loops;
  for (int loop = 0; loop < kLoops; ++loop) {
    // `loop` is copied because the counter moves on while threads run; each thread appends only to
    // its own element of `failures`, so no lock is needed.
    loops.emplace_back([&, loop] {
      for (int put = 0; put < kPutsPerLoop; ++put) {
        tqtest::ToolResult result =
            tqtest::RunTool({"put", path, KeyOf(loop, put), ValueOf(loop, put)});
        if (result.status != 0) failures[loop].push_back(result);
      }
    });
  }
  for (std::thread& loop : loops) loop.join();
  for (const auto& failed : failures)
    for (const tqtest::ToolResult& result : failed) ADD_FAILURE() << result;

  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Open(path), 0);
  std::map<std::string, std::vector<std::string>> seen;
  std::string key, value;
  // Values are gathered per key, so a record stored twice shows as two entries.
  for (int rc = file.GetFirst(key, value); rc == 0; rc = file.GetNext(key, value))
    seen[key].push_back(value);
  int found = 0;
  for (int loop = 0; loop < kLoops; ++loop) {
    for (int put = 0; put < kPutsPerLoop; ++put) {
      const std::vector<std::string> expected = {ValueOf(loop, put)};
      EXPECT_EQ(seen[KeyOf(loop, put)], expected) << KeyOf(loop, put);
      found += seen[KeyOf(loop, put)] == expected;
    }
  }
  // The lookups above added an empty entry for each missing key, so a larger size here means keys
  // that no loop put.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kLoops * kPutsPerLoop));
  EXPECT_STREQ(file.Find(KeyOf(kLoops - 1, kPutsPerLoop - 1)),
               ValueOf(kLoops - 1, kPutsPerLoop - 1).c_str());
  std::printf("%d of %d records put by %d concurrent loops found exactly once, whole\n", found,
              kLoops * kPutsPerLoop, kLoops);
}

}  // namespace
