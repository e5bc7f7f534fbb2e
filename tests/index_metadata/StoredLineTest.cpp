// Taking a line where it lies in a stream's read area must give the line
// that fgets would have stored, or leave it to fgets: each case is read
// both ways, fgets into a buffer of the same room being the oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "index_metadata/RecordReader.h"

namespace {

using tqindex::FindStoredLine;
using tqindex::StoredLine;

// What fgets stores of `bytes` into a buffer of `limit` + 2 bytes, the line
// buffer's size for that limit: the bytes it stored (counted by the
// stream's position, as they may hold zero bytes) and the text left after
// a strlen and every CR and LF off its end.
struct FgetsLine {
  std::string stored;
  size_t zeroStop = 0;
  size_t textLength = 0;
};

FgetsLine ReadWithFgets(const std::string& bytes, size_t limit) {
  std::string file = bytes;
  FILE* stream = fmemopen(file.data(), file.size(), "r");
  std::vector<char> buffer(limit + 2, '#');
  FgetsLine line;
  if (stream == nullptr) return line;
  if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), stream) != nullptr) {
    line.stored.assign(buffer.data(), static_cast<size_t>(std::ftell(stream)));
    line.zeroStop = std::strlen(buffer.data());
    line.textLength = line.zeroStop;
    while (line.textLength > 0 &&
           (buffer[line.textLength - 1] == '\r' || buffer[line.textLength - 1] == '\n'))
      --line.textLength;
  }
  std::fclose(stream);
  return line;
}

TEST(StoredLineTest, TakesWhatFgetsWouldStoreOrLeavesTheLineToIt) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t limit;
    size_t areaBytes;  // of `bytes` in the read area; the rest not yet read
    bool taken;
  };
  const std::string longLine = std::string(1022, 'x');
  const Case cases[] = {
      {"record line", "-key\r\n+value\r\n", 1022, 14, true},
      {"LF alone ends the line", "ab\ncd\r\n", 1022, 7, true},
      {"empty text", "\r\n-a\r\n", 1022, 6, true},
      {"CRs before the line end", "ab\r\r\r\n", 1022, 6, true},
      {"CR inside", "a\rb\r\n", 1022, 5, true},
      {"zero byte inside", std::string("-k\0+z\r\nrest\n", 12), 1022, 12, true},
      {"zero first byte", std::string("\0a\r\n", 4), 1022, 4, true},
      {"zero byte right before the LF", std::string("ab\0\n", 4), 1022, 4, true},
      {"many stops in one group", std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\n", 18), 1022, 18,
       true},
      {"line of the longest taken length", std::string(1021, 'x') + "\n", 1022, 1022, true},
      {"one byte longer: fgets grows the buffer", longLine + "\n", 1022, 1023, false},
      {"zero byte at the limit", longLine + std::string("\0\n", 2), 1022, 1024, false},
      {"small limit", "abcd\n", 4, 5, false},
      {"small limit, line fits", "abc\n", 4, 4, true},
      {"LF beyond the read area", "-key\r\n", 1022, 5, false},
      {"zero byte, LF beyond the read area", std::string("a\0b\n", 4), 1022, 3, false},
      {"no LF: the file ends", "abc", 1022, 3, false},
      {"empty read area", "-a\r\n", 1022, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FgetsLine oracle = ReadWithFgets(c.bytes, c.limit);
    // A taken line is one fgets stores whole, through its LF, within the
    // limit and among the bytes already read.
    const bool whole = !oracle.stored.empty() && oracle.stored.back() == '\n' &&
                       oracle.stored.size() <= c.limit && oracle.stored.size() <= c.areaBytes;
    ASSERT_EQ(whole, c.taken);
    size_t stored = 0, zeroStop = 0;
    ASSERT_EQ(
        FindStoredLine(c.bytes.data(), c.bytes.data() + c.areaBytes, c.limit, &stored, &zeroStop),
        c.taken);
    if (!c.taken) continue;
    const StoredLine line = StoredLine::InReadArea(c.bytes.data(), stored, zeroStop);
    EXPECT_EQ(line.bytes, c.bytes.data());
    EXPECT_EQ(std::string(line.bytes, line.stored), oracle.stored);
    EXPECT_EQ(line.zeroStop, oracle.zeroStop);
    EXPECT_EQ(line.textLength, oracle.textLength);
    EXPECT_FALSE(line.kept);
    EXPECT_EQ(line.EndsReading(), oracle.zeroStop == 0);
  }
}

}  // namespace
