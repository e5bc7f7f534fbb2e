// check follows the library's readers without calling them: on many small
// files of random lines its records, its record problems and the end of
// reading are compared with what the library itself returns.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"
#include "check/FileCheck.h"
#include "check/KeyIndex.h"
#include "input/LineReading.h"
#include "input/LineSource.h"

namespace tqtest {
namespace {

using tqcli::CheckReport;
using tqcli::FileCheck;
using tqcli::kLongestReadableLine;
using tqcli::LineSource;
using tqcli::RawLine;

// Line texts that meet the readers' rules: key lines of six keys (two
// alike but for their last byte, one with CR bytes inside), value lines,
// lines that are neither, zero bytes inside and first.
const std::string kTexts[] = {"-a",
                              "-b",
                              "-c",
                              "-abcdefghij1",
                              "-abcdefghij2",
                              "-a\r\rb",
                              "+x",
                              "+y",
                              "",
                              "junk",
                              std::string("-a\0z", 4),
                              std::string("+x\0", 3),
                              std::string("\0zz", 3)};
const char* const kLineEnds[] = {"\r\n", "\n", "\r\r\n", "\r\n", "\r\n"};

std::string RandomFile(std::mt19937& random) {
  std::string file;
  const int lines = std::uniform_int_distribution<int>(0, 12)(random);
  for (int i = 0; i < lines; ++i) {
    // Zero-first lines are rare, so that most files are read to their end.
    size_t pick = std::uniform_int_distribution<size_t>(0, std::size(kTexts) - 1)(random);
    if (pick == std::size(kTexts) - 1 && random() % 4 != 0) pick = 0;
    file += kTexts[pick];
    const bool last = i + 1 == lines;
    if (!last || random() % 3 != 0)
      file += kLineEnds[std::uniform_int_distribution<size_t>(0, std::size(kLineEnds) - 1)(random)];
  }
  return file;
}

// What the library makes of the file, line by line and record by record:
// positions come from the stream after each call.
struct LibraryView {
  std::vector<long> lineEnds;  // the offset after each line that ReadLine returned
  std::vector<std::string> lineTexts;
  bool endedEarly = false;              // ReadLine returned -1 before the end of the data
  std::set<size_t> walked;              // key lines (from 1) of the records that the walk returns
  std::map<std::string, size_t> found;  // key -> key line of the record Find returns
};

size_t LineEndingAt(const LibraryView& view, long offset) {
  for (size_t i = 0; i < view.lineEnds.size(); ++i)
    if (view.lineEnds[i] == offset) return i + 1;
  ADD_FAILURE() << "no line ends at " << offset;
  return 0;
}

LibraryView ViewThroughLibrary(const std::string& path, size_t fileSize) {
  LibraryView view;
  TQIndexMetaDataFile file;
  EXPECT_EQ(file.Open(path), 0);
  while (file.ReadLine() == 0) {
    view.lineEnds.push_back(std::ftell(file.mFile));
    view.lineTexts.push_back(file.mBuffer);
  }
  const long readTo = view.lineEnds.empty() ? 0 : view.lineEnds.back();
  view.endedEarly = static_cast<size_t>(readTo) < fileSize;

  std::string key, value;
  for (int rc = file.GetFirst(key, value); rc == 0; rc = file.GetNext(key, value))
    view.walked.insert(LineEndingAt(view, std::ftell(file.mFile)) - 1);
  for (const std::string& text : view.lineTexts) {
    if (text.empty() || text[0] != '-' || view.found.count(text.substr(1))) continue;
    if (file.Find(text.substr(1)) != nullptr)
      view.found[text.substr(1)] = LineEndingAt(view, std::ftell(file.mFile)) - 1;
  }
  return view;
}

struct Checked {
  CheckReport report;
  std::vector<tqcli::Problem> problems;  // as handed on, in that order
};

// As the check command reads: lines longer than the buffer are not held.
Checked CheckDescriptor(int descriptor, const std::string& name, uint64_t longestLine,
                        size_t bufferBytes) {
  Checked checked;
  LineSource lines(descriptor, name, longestLine, bufferBytes);
  // A long key is read again while its store is there, as output does.
  FileCheck check(descriptor, name, [&](const tqcli::Problem& problem) {
    tqcli::Problem whole = problem;
    if (problem.longKey) whole.key = tqcli::KeyOf(problem);
    whole.message = tqcli::MessageOf(problem);
    whole.longKey.reset();
    checked.problems.push_back(whole);
  });
  RawLine line;
  for (;;) {
    lines.PassOverLongLines(true, check.longLineWatcher());
    if (!lines.Next(&line)) break;
    check.Add(line);
  }
  checked.report = check.Finish(lines.bytesRead());
  return checked;
}

Checked CheckThroughTool(const std::string& path, uint64_t longestLine = kLongestReadableLine,
                         size_t bufferBytes = LineSource::kBufferBytes) {
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(descriptor, 0);
  Checked checked = CheckDescriptor(descriptor, path, longestLine, bufferBytes);
  ::close(descriptor);
  return checked;
}

// From a pipe, which cannot be read again, the keys are kept aside.
Checked CheckThroughPipe(const std::string& bytes, size_t bufferBytes = LineSource::kBufferBytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer = tqtest::FeedPipe(ends[1], bytes);
  Checked checked = CheckDescriptor(ends[0], "pipe", kLongestReadableLine, bufferBytes);
  writer.join();
  ::close(ends[0]);
  return checked;
}

// Everything a problem tells, and the summary's counts.
using Listing = std::vector<std::tuple<std::string, uint64_t, std::string, std::string,
                                       std::optional<uint64_t>, std::optional<uint64_t>>>;

Listing Listed(const Checked& checked) {
  Listing listed;
  for (const tqcli::Problem& problem : checked.problems)
    listed.emplace_back(problem.kind, problem.line, tqcli::MessageOf(problem),
                        tqcli::KeyOf(problem), problem.otherLine, problem.recordsBehind);
  listed.emplace_back(
      "summary", checked.report.lines,
      std::to_string(checked.report.records) + " " + std::to_string(checked.report.bytes), "",
      checked.report.problems, checked.report.notes);
  return listed;
}

// The record problems that the library's answers call for, as kind and line.
std::set<std::pair<std::string, uint64_t>> ExpectedRecordProblems(const LibraryView& view) {
  std::set<std::pair<std::string, uint64_t>> expected;
  std::set<std::string> keysSeen;
  for (size_t i = 0; i + 1 < view.lineTexts.size(); ++i) {
    const std::string& keyLine = view.lineTexts[i];
    const std::string& next = view.lineTexts[i + 1];
    if (keyLine.empty() || keyLine[0] != '-' || next.empty() || next[0] != '+') continue;
    const std::string key = keyLine.substr(1);
    const size_t line = i + 1;
    const bool walked = view.walked.count(line) > 0;
    const auto found = view.found.find(key);
    const bool isFound = found != view.found.end() && found->second == line;
    const bool repeated = !keysSeen.insert(key).second;
    if (walked && isFound) continue;
    expected.insert({walked && repeated ? "duplicate-key"
                     : walked           ? "walk-only"
                     : isFound          ? "find-only"
                                        : "hidden-record",
                     line});
  }
  return expected;
}

const std::set<std::string> kRecordKinds = {"duplicate-key", "walk-only", "find-only",
                                            "hidden-record"};

TEST(FileCheckModelTest, FollowsTheLibrarysReadersOnRandomFiles) {
  TempDir dir;
  const std::string path = dir.File("random.idx");
  std::mt19937 random(20261218);
  for (int round = 0; round < 600; ++round) {
    const std::string bytes = RandomFile(random);
    WriteFile(path, bytes);
    const LibraryView view = ViewThroughLibrary(path, bytes.size());
    const Checked checked = CheckThroughTool(path);
    SCOPED_TRACE(::testing::PrintToString(bytes));

    EXPECT_EQ(checked.report.records, view.walked.size());
    std::set<std::pair<std::string, uint64_t>> recordProblems;
    bool endReported = false;
    uint64_t previousLine = 0;
    for (const tqcli::Problem& problem : checked.problems) {
      EXPECT_GE(problem.line, previousLine) << "handed on out of file order";
      previousLine = problem.line;
      if (kRecordKinds.count(problem.kind)) recordProblems.insert({problem.kind, problem.line});
      if (std::string(problem.kind) == "zero-line") {
        endReported = true;
        EXPECT_EQ(problem.line, view.lineTexts.size() + 1);
      }
    }
    EXPECT_EQ(recordProblems, ExpectedRecordProblems(view));
    EXPECT_EQ(endReported, view.endedEarly);
    EXPECT_EQ(Listed(CheckThroughPipe(bytes)), Listed(checked));
    // Buffers shorter than most lines: keys are taken as they stream past
    // and confirmed by reading both lines again, and what lies behind the
    // end is counted from lines that are not held.
    for (const size_t buffer : {size_t{3}, size_t{7}}) {
      SCOPED_TRACE(buffer);
      EXPECT_EQ(Listed(CheckThroughTool(path, kLongestReadableLine, buffer)), Listed(checked));
      EXPECT_EQ(Listed(CheckThroughPipe(bytes, buffer)), Listed(checked));
    }
  }
}

// A key line too long to hold is taken in the pieces that reads return:
// wherever they are cut, its key has the length and fingerprint of the same
// key held, and its store can read it again.
TEST(FileCheckModelTest, AKeyTakenInPiecesIsTheKeyHeld) {
  using tqcli::KeyText;
  const std::string keyLines[] = {"-a\r\rb\r\n", "-abc\r\r\r", std::string("-x\r\ry\0\r\rz\n", 11),
                                  "-\r\n", "-abcdefghijklmnopqrstuvwxyz0123456789\r\n"};
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  const std::unique_ptr<tqcli::KeyStore> store = tqcli::KeyStore::For(null, "null");
  tqcli::LongKeyLine longKey(store.get());
  for (const std::string& keyLine : keyLines) {
    const std::string_view key = tqcli::ReadingOf(keyLine).payload;
    for (size_t cut = 1; cut < keyLine.size(); ++cut) {
      SCOPED_TRACE(::testing::PrintToString(keyLine) + " cut at " + std::to_string(cut));
      ASSERT_TRUE(longKey.Begin(1, 0, '-'));
      // Into pieces of `cut` bytes.
      for (size_t at = 0; at < keyLine.size(); at += cut)
        longKey.Take(std::string_view(keyLine).substr(at, cut));
      longKey.End();
      EXPECT_EQ(longKey.key().length, key.size());
      EXPECT_EQ(longKey.fingerprint(), tqcli::KeyIndex::Fingerprint(key));
      EXPECT_TRUE(store->Same(longKey.key(), KeyText::Held(key)));
      std::string other(key);
      if (other.empty()) continue;
      other.back() = static_cast<char>(other.back() ^ 1);
      EXPECT_FALSE(store->Same(longKey.key(), KeyText::Held(other)));
    }
  }
  ::close(null);
}

// The index of a file of many keys grows from a forecast of the keys to
// come: here a start of short records forecasts more than the long records
// after it bring, and repeats of keys from all over the file come last.
// Every repeat must still meet the record that its key began with, whether
// the file's size is known or the keys come from a pipe.
TEST(FileCheckModelTest, AGrownIndexKeepsEveryKey) {
  std::string bytes;
  uint64_t lines = 0;
  std::vector<uint64_t> keyLines;  // of key i
  const auto add = [&](size_t key, size_t valueBytes) {
    keyLines.push_back(lines + 1);
    bytes += "-key" + std::to_string(key) + "\r\n+" + std::string(valueBytes, 'v') + "\r\n";
    lines += 2;
  };
  size_t key = 0;
  for (; key < 40000; ++key) add(key, 1);
  for (; key < 44000; ++key) add(key, 1000);
  for (; key < 60000; ++key) add(key, 1);
  std::map<uint64_t, uint64_t> expected;  // key line of a repeat -> line of the first record
  for (size_t repeated = 0; repeated < key; repeated += 97) {
    expected[lines + 1] = keyLines[repeated];
    bytes += "-key" + std::to_string(repeated) + "\r\n+again\r\n";
    lines += 2;
  }
  TempDir dir;
  const std::string path = dir.File("many.idx");
  WriteFile(path, bytes);
  const Checked checked = CheckThroughTool(path);
  std::map<uint64_t, uint64_t> found;
  for (const tqcli::Problem& problem : checked.problems) {
    EXPECT_STREQ(problem.kind, "duplicate-key") << problem.message;
    found[problem.line] = problem.otherLine.value_or(0);
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(checked.report.records, lines / 2);
  EXPECT_EQ(Listed(CheckThroughPipe(bytes)), Listed(checked));
}

// The limit on what may be held is a parameter, so a line too long to hold
// can be shown without gigabytes.
TEST(FileCheckModelTest, ReadingFailsAtALineTooLongToHold) {
  TempDir dir;
  const std::string path = dir.File("long.idx");
  WriteFile(path, "-a\r\n+1\r\n-" + std::string(100, 'k') + "\r\n+2\r\n-b\r\n+3\r\n");
  const Checked checked = CheckThroughTool(path, 64);
  EXPECT_EQ(checked.report.records, 1u);
  ASSERT_EQ(checked.problems.size(), 1u);
  EXPECT_STREQ(checked.problems[0].kind, "too-long");
  EXPECT_EQ(checked.problems[0].line, 3u);
  EXPECT_EQ(checked.problems[0].recordsBehind, 1u);  // "-b" with "+3"
  EXPECT_EQ(checked.report.lines, 6u);
}

}  // namespace
}  // namespace tqtest
