// What the readers misread, as the watch between them and the file tells
// it, against a plain reading of the file's lines, and the records that the
// tool's walk hands out against the library's own walk: damage and long
// lines placed on every side of the boundaries between the pieces the watch
// reads (1 MiB), and at random, in files of several pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "TQIndexMetaDataFile.h"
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

using Walked = std::vector<std::pair<std::string, std::string>>;

Walked LibraryWalk(const std::string& path) {
  Walked records;
  TQIndexMetaDataFile file;
  EXPECT_EQ(file.Open(path), 0);
  std::string key, value;
  int read = file.GetFirst(key, value);
  for (; read == 0; read = file.GetNext(key, value)) records.emplace_back(key, value);
  EXPECT_EQ(read, -1) << "the library's walk failed";
  return records;
}

Walked ToolWalk(const std::string& path) {
  Walked records;
  tqcli::IndexReader reader(path, false);
  reader.Walk([&](std::string_view key, std::string_view value) {
    records.emplace_back(std::string(key), std::string(value));
  });
  return records;
}

// From standard input, a pipe here, whose reads fill the read area with
// what the writer has put so far. The walk reads to the end.
Walked ToolWalkOfPipe(const std::string& bytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  const int savedInput = ::dup(STDIN_FILENO);
  EXPECT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  ::close(ends[0]);
  std::thread writer = tqtest::FeedPipe(ends[1], bytes);
  Walked records;
  {
    tqcli::IndexReader reader(tqcli::kStandardInput, true);
    reader.Walk([&](std::string_view key, std::string_view value) {
      records.emplace_back(std::string(key), std::string(value));
    });
  }
  writer.join();
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  return records;
}

// The walks differ: where, told short, for records of a mebibyte.
std::string FirstDifference(const Walked& tool, const Walked& library) {
  for (size_t i = 0; i < std::min(tool.size(), library.size()); ++i) {
    if (tool[i] != library[i])
      return "record " + std::to_string(i) + ": key of " + std::to_string(tool[i].first.size()) +
             " bytes, value of " + std::to_string(tool[i].second.size()) + " against " +
             std::to_string(library[i].first.size()) + " and " +
             std::to_string(library[i].second.size());
  }
  return std::to_string(tool.size()) + " records against " + std::to_string(library.size());
}

void ExpectWalksAlike(const std::string& path) {
  const Walked tool = ToolWalk(path);
  const Walked library = LibraryWalk(path);
  EXPECT_TRUE(tool == library) << FirstDifference(tool, library);
}

std::optional<std::string> WalkedMisread(const std::string& path) {
  tqcli::IndexReader reader(path, false);
  reader.Walk([](std::string_view, std::string_view) {});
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
    ExpectWalksAlike(path);
  }
}

// Lines longer than a piece, which no read area holds whole, as key lines,
// value lines and lines that are neither, beginning and ending on either
// side of a boundary between pieces, with zero bytes, CR bytes and a cut
// last line among them.
TEST(WatchedReadingTest, WalksAsTheLibraryDoesOverLinesLongerThanAPiece) {
  TempDir dir;
  const std::string path = dir.File("long.idx");
  const std::string around = RecordBytes("a", "1");
  const std::string behind = RecordBytes("b", "2");
  const std::string longText(2 * kPiece + 5, 'v');
  std::vector<std::pair<std::string, std::string>> files = {
      {"a long key", RecordBytes(longText, "1") + behind},
      {"a long key and value", around + RecordBytes(longText, longText + "w") + behind},
      {"a long line that is neither, after a key line",
       "-a\r\n" + longText + "\r\n+orphan\r\n" + behind},
      {"a long key line after a key line", "-a\r\n-" + longText + "\r\n+v\r\n" + behind},
      {"a long value line after a line that is neither", "junk\r\n+" + longText + "\r\n" + behind},
      {"a zero byte inside a long value",
       around + "-k\r\n+" + longText + std::string("\0tail\r\n", 7) + behind},
      {"CR bytes inside and at the end of a long value",
       around + "-k\r\n+\r" + longText + "\r\r" + longText + "\r\r\r\n" + behind},
      {"a long value line cut short", around + "-k\r\n+" + longText},
      {"values of a piece and of a piece and a page",
       RecordBytes("p", std::string(kPiece, 'p')) +
           RecordBytes("q", std::string(kPiece + 4096, 'q'))},
  };
  // A record whose key line, value mark, value line end or next record
  // falls on a boundary, or a byte either side of it.
  for (size_t shift = kPiece - 6; shift <= kPiece + 3; ++shift) {
    for (const size_t value : {kPiece - 8, kPiece - 1, 3 * kPiece}) {
      const std::string filler = std::string(shift - value % 5, 'j') + "\n";
      files.emplace_back("a value of " + std::to_string(value) + " bytes after " +
                             std::to_string(filler.size()) + " bytes",
                         filler + RecordBytes("k", std::string(value, 'v')) + behind);
    }
  }
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    WriteFile(path, bytes);
    ExpectWalksAlike(path);
    const Walked fromPipe = ToolWalkOfPipe(bytes);
    const Walked library = LibraryWalk(path);
    EXPECT_TRUE(fromPipe == library) << "from a pipe: " << FirstDifference(fromPipe, library);
  }
}

}  // namespace
}  // namespace tqtest
