// recover's long lines: gathered beside a line source whose buffer is
// shorter than most lines, they must give recover what holding them whole
// gives, record for record and part for part.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "check/LongLineGatherer.h"
#include "check/RecordRescue.h"
#include "input/LineSource.h"

namespace tqtest {
namespace {

using tqcli::LineSource;
using tqcli::RawLine;

// Keys and values of several lengths, zero bytes inside and first, lines
// that are neither, empty lines, and lines without their line feed.
std::string RandomFile(std::mt19937& random) {
  const std::string texts[] = {"-k",
                               "-" + std::string(40, 'K'),
                               "+v",
                               "+" + std::string(50, 'V'),
                               "",
                               "junk",
                               std::string("+x\0y", 4),
                               std::string("-a\0\0-b", 6),
                               std::string("\0\0\0", 3)};
  const char* const ends[] = {"\r\n", "\n", "\r\r\n"};
  std::string file;
  const int lines = std::uniform_int_distribution<int>(0, 14)(random);
  for (int i = 0; i < lines; ++i) {
    file += texts[std::uniform_int_distribution<size_t>(0, std::size(texts) - 1)(random)];
    if (i + 1 < lines || random() % 3 != 0)
      file += ends[std::uniform_int_distribution<size_t>(0, std::size(ends) - 1)(random)];
  }
  return file;
}

// Every record and every part passed over, as one text: from the file at
// `path`, or with `bytes` through a pipe, whose lines' lengths cannot be
// read ahead.
std::string Rescued(const std::string& path, size_t bufferBytes, uint64_t longestLine, bool gather,
                    const std::string* bytes = nullptr) {
  std::string said;
  tqcli::LongLineGatherer longLine(longestLine);
  tqcli::RecordRescue rescue(
      [&](std::string_view key, std::string_view value) {
        said += "record " + std::string(key) + " = " + longLine.TakeOver(value) + "\n";
      },
      [&](const tqcli::PassedOver& passed) {
        said += std::string(passed.kind) + " " + std::to_string(passed.line) + " " +
                std::to_string(passed.offset) + " " + std::to_string(passed.length) + " " +
                passed.message + "\n";
      });
  int ends[2] = {-1, -1};
  std::thread writer;
  if (bytes != nullptr) {
    EXPECT_EQ(::pipe(ends), 0);
    writer = tqtest::FeedPipe(ends[1], *bytes);
  }
  const int descriptor = bytes != nullptr ? ends[0] : ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(descriptor, 0);
  LineSource lines(descriptor, path, longestLine, bufferBytes);
  if (gather) lines.PassOverLongLines(true, &longLine);
  RawLine line;
  while (lines.Next(&line)) longLine.GiveTo(rescue, line);
  rescue.Finish();
  if (writer.joinable()) writer.join();
  ::close(descriptor);
  return said;
}

TEST(LongLineGathererTest, GatheredLinesAreRescuedAsHeldOnes) {
  TempDir dir;
  const std::string path = dir.File("random.idx");
  std::mt19937 random(20270105);
  for (int round = 0; round < 400; ++round) {
    const std::string bytes = RandomFile(random);
    WriteFile(path, bytes);
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const std::string held = Rescued(path, LineSource::kBufferBytes, 1000, false);
    for (const size_t buffer : {size_t{3}, size_t{8}, size_t{33}}) {
      EXPECT_EQ(Rescued(path, buffer, 1000, true), held) << "buffer of " << buffer;
      EXPECT_EQ(Rescued(path, buffer, 1000, true, &bytes), held) << "piped, buffer of " << buffer;
    }
    // Longer than the longest line: passed over alike, gathered or not.
    EXPECT_EQ(Rescued(path, 8, 30, true), Rescued(path, LineSource::kBufferBytes, 30, false));
  }
}

}  // namespace
}  // namespace tqtest
