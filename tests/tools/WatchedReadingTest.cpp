// What the readers misread, as the watch between them and the file tells
// it, against a plain reading of the file's lines: damage placed on every
// side of the boundaries between the pieces the watch reads (1 MiB), and
// at random, in files of several pieces.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "Fixtures.h"
#include "files/IndexFile.h"
#include "files/WatchedReading.h"
#include "output/ToolError.h"

namespace tqtest {
namespace {

using tqcli::MisreadLine;

constexpr size_t kPiece = size_t{1} << 20;

// The first line that the readers take but misread, line by line: none
// behind a line that begins with a zero byte, which ends reading.
std::optional<MisreadLine> FirstMisread(const std::string& bytes) {
  size_t zero = bytes.find('\0');
  for (size_t at = 0; at < bytes.size();) {
    const size_t lineFeed = bytes.find('\n', at);
    const size_t end = lineFeed == std::string::npos ? bytes.size() : lineFeed + 1;
    if (zero != std::string::npos && zero < at) zero = bytes.find('\0', at);
    if (zero == at) return std::nullopt;
    if (zero < end) return MisreadLine{MisreadLine::kZeroInLine, at, zero};
    if (lineFeed == std::string::npos) return MisreadLine{MisreadLine::kNoLineFeedAtEnd, at, 0};
    at = end;
  }
  return std::nullopt;
}

// Records of keys and values of many lengths, about three pieces' worth.
std::string Records() {
  std::string bytes;
  std::mt19937 random(7);
  for (int i = 0; bytes.size() < 3 * kPiece; ++i)
    bytes += RecordBytes("k" + std::to_string(i), std::string(random() % 300, 'v'));
  return bytes;
}

std::optional<std::string> WalkedMisread(const std::string& path) {
  tqcli::IndexReader reader(path, false);
  reader.Walk([](const std::string&, const std::string&) {});
  return reader.Misread(true);
}

TEST(WatchedReadingTest, TellsTheFirstMisreadLineWhereverItLiesAmongThePieces) {
  TempDir dir;
  const std::string path = dir.File("damaged.idx");
  const std::string records = Records();
  std::vector<std::string> files;
  for (const size_t boundary : {kPiece, 2 * kPiece}) {
    for (size_t at = boundary - 3; at <= boundary + 3; ++at) {
      std::string zeroed = records;
      zeroed[at] = '\0';
      files.push_back(zeroed);
      zeroed.replace(at, 5, 5, '\0');
      files.push_back(zeroed);
      files.push_back(records.substr(0, at));
      // The line that holds `at` begins there.
      const size_t lineStart = records.rfind('\n', at - 1) + 1;
      std::string startsWithZero = records;
      startsWithZero[lineStart] = '\0';
      files.push_back(startsWithZero);
    }
  }
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) {
    std::string damaged = records;
    const size_t at = random() % records.size();
    damaged.replace(at, random() % 64, random() % 64, '\0');
    files.push_back(random() % 3 == 0 ? damaged.substr(0, damaged.size() - random() % 500)
                                      : damaged);
  }
  files.push_back(records);
  for (const std::string& bytes : files) {
    WriteFile(path, bytes);
    const std::optional<MisreadLine> expected = FirstMisread(bytes);
    const std::optional<std::string> told = WalkedMisread(path);
    ASSERT_EQ(told.has_value(), expected.has_value()) << (told ? *told : "nothing told");
    if (expected) {
      EXPECT_EQ(*told, tqcli::Described(*expected));
    }
  }
}

}  // namespace
}  // namespace tqtest
