// Records: the walk, the lookup and the writer, down to the bytes on disk.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"
#include "common/StreamBufferSizes.h"

namespace {

using tqtest::Debug;
using tqtest::LogLine;
using Log = std::vector<LogLine>;
using Record = std::pair<std::string, std::string>;

const char kWriteRecord[] = "TQIndexMetaDataFile::WriteRecord";
const char kReadOnly[] = "cannot write to the read-only file.";
const char kLineFeed[] = "record key or value holds a line feed.";

class RecordTest : public tqtest::FileTest {
 protected:
  // A record written into a fresh stream, and into one whose buffer has
  // room, must give the same result, log line and bytes.
  void ExpectBothWaysAlike(const std::string& key, const std::string& value) {
    SCOPED_TRACE(testing::PrintToString(key) + ", " + testing::PrintToString(value));
    std::vector<std::pair<int, Log>> outcomes;
    std::vector<std::string> bytes;
    for (bool warm : {false, true}) {
      const std::string path = dir_.NewFileWith("");
      TQIndexMetaDataFile file;
      ASSERT_EQ(file.Create(path), 0);
      if (warm) {
        ASSERT_EQ(file.WriteRecord("first", "record"), 17);
      }
      log_.Clear();
      outcomes.emplace_back(file.WriteRecord(key, value), log_.Lines());
      ASSERT_EQ(file.Close(), 0);
      bytes.push_back(tqtest::ReadFile(path).substr(warm ? 17 : 0));
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(bytes[1], bytes[0]);
  }

  TQIndexMetaDataFile file_;
};

struct Walk {
  std::vector<Record> records;
  int end;          // the negative result that ended it
  Record afterEnd;  // key and value as the end left them
};

Walk WalkRecords(TQIndexMetaDataFile& file) {
  Walk walk;
  std::string key = "<untouched>", value = "<untouched>";
  int rc = file.GetFirst(key, value);
  while (rc == 0) {
    walk.records.emplace_back(key, value);
    rc = file.GetNext(key, value);
  }
  walk.end = rc;
  walk.afterEnd = {key, value};
  return walk;
}

std::optional<std::string> Lookup(TQIndexMetaDataFile& file, const std::string& key) {
  const char* value = file.Find(key);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

struct FileCase {
  const char* name;
  std::string bytes;
  std::vector<Record> records;  // what a walk yields, in order
  Record afterEnd;              // key and value after the walk's -1
  std::vector<std::pair<std::string, std::optional<std::string>>> lookups;
  // The text that the line buffer holds once reading has gone to the end:
  // that of the last line read; none when the file has no line.
  std::optional<std::string> lastLine;
};

const std::string kUntouched = "<untouched>";

const FileCase kFileCases[] = {
    {"empty file", "", {}, {kUntouched, kUntouched}, {{"a", std::nullopt}}, std::nullopt},
    {"two records",
     "-a\r\n+x\r\n-b\r\n+y\r\n",
     {{"a", "x"}, {"b", "y"}},
     {"b", "y"},
     {{"a", "x"}, {"b", "y"}, {"c", std::nullopt}, {"A", std::nullopt}, {"", std::nullopt}},
     "+y"},
    {"key a, key b, value x",
     "-a\r\n-b\r\n+x\r\n",
     {},
     {"a", kUntouched},
     {{"b", "x"}, {"a", std::nullopt}},
     "+x"},
    {"key a, empty line, value x, key b, value y",
     "-a\r\n\r\n+x\r\n-b\r\n+y\r\n",
     {{"b", "y"}},
     {"b", "y"},
     {{"a", std::nullopt}, {"b", "y"}},
     "+y"},
    {"one key twice",
     "-k\r\n+first\r\n-k\r\n+second\r\n",
     {{"k", "first"}, {"k", "second"}},
     {"k", "second"},
     {{"k", "first"}},
     "+second"},
    {"a key without value before the same key with one",
     "-k\r\n-j\r\n-k\r\n+v\r\n",
     {{"k", "v"}},
     {"k", "v"},
     {{"k", "v"}, {"j", std::nullopt}},
     "+v"},
    {"a key line right after the same key line",
     "-k\r\n-k\r\n+v\r\n",
     {},
     {"k", kUntouched},
     {{"k", std::nullopt}},
     "+v"},
    {"empty key and value", "-\r\n+\r\n", {{"", ""}}, {"", ""}, {{"", ""}}, "+"},
    {"last line a key line",
     "-a\r\n+x\r\n-z\r\n",
     {{"a", "x"}},
     {"z", "x"},
     {{"z", std::nullopt}, {"a", "x"}},
     "-z"},
    {"stray value lines and other lines",
     "+v\r\nnote\r\n-a\r\n+x\r\n+w\r\n-b\n+y",
     {{"a", "x"}, {"b", "y"}},
     {"b", "y"},
     {{"b", "y"}, {"v", std::nullopt}},
     "+y"},
    {"carriage return inside",
     "-a\rb\r\n+c\rd\r\n",
     {{"a\rb", "c\rd"}},
     {"a\rb", "c\rd"},
     {{"a\rb", "c\rd"}, {"a", std::nullopt}},
     "+c\rd"},
    // Find settles most key lines on their first bytes: a line that only
    // begins with the wanted key, or whose bytes hold more than its text,
    // is told apart by its text.
    {"key lines that begin with another key or end with two CRs",
     "-ab\rc\r\n+1\r\n-ab\r\r\n+2\r\n-abcdefghij\r\n+3\r\n-abcdefghi\r\n+4\r\n",
     {{"ab\rc", "1"}, {"ab", "2"}, {"abcdefghij", "3"}, {"abcdefghi", "4"}},
     {"abcdefghi", "4"},
     {{"ab", "2"},
      {"ab\rc", "1"},
      {"abcdefghi", "4"},
      {"abcdefghij", "3"},
      {"abcdefgh", std::nullopt},
      {"ab\r", std::nullopt}},
     "+4"},
    {"zero first byte ends the data",
     std::string("-a\r\n+x\r\n\0\r\n-b\r\n+y\r\n", 19),
     {{"a", "x"}},
     {"a", "x"},
     {{"b", std::nullopt}, {std::string("a\0b", 3), "x"}},
     ""},
    // The first record is read as the stream's buffer fills, the others
    // where they lie in it.
    {"zero bytes inside a record among many short ones",
     "-a\r\n+x\r\n" + std::string("-k\0+z\r\n+v\0w\r\n", 13) +
         "-b\r\n+y\r\n-c\r\n+z\r\n-d\r\n+w\r\n-e\r\n+u\r\n-f\r\n+t\r\n-gg\r\n+ss\r\n"
         "-g\r\n+s\r\n",
     {{"a", "x"},
      {"k", "v"},
      {"b", "y"},
      {"c", "z"},
      {"d", "w"},
      {"e", "u"},
      {"f", "t"},
      {"gg", "ss"},
      {"g", "s"}},
     {"g", "s"},
     {{"k", "v"}, {"g", "s"}, {std::string("k\0+z", 4), "v"}, {"z", std::nullopt}},
     "+s"},
};

TEST_F(RecordTest, WalkAndLookupFollowThePairingRules) {
  for (const FileCase& row : kFileCases) {
    SCOPED_TRACE(row.name);
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Open(dir_.NewFileWith(row.bytes)), 0);
    // A second walk starts again from the first record.
    for (int pass = 0; pass < 2; ++pass) {
      const Walk walk = WalkRecords(file);
      EXPECT_EQ(walk.records, row.records);
      EXPECT_EQ(walk.end, -1);
      EXPECT_EQ(walk.afterEnd, row.afterEnd);
      if (row.lastLine) {
        EXPECT_EQ(std::string(file.mBuffer), *row.lastLine);
      }
    }
    for (const auto& [key, value] : row.lookups) {
      SCOPED_TRACE("Find " + testing::PrintToString(key));
      file.mFindStatus = 0;
      const char* found = file.Find(key);
      if (value) {
        ASSERT_EQ(found, file.mBuffer + 1);
        EXPECT_EQ(std::string(file.mBuffer), "+" + *value);
      } else {
        EXPECT_EQ(found, nullptr);
        if (row.lastLine) {
          EXPECT_EQ(std::string(file.mBuffer), *row.lastLine);
        }
      }
      EXPECT_EQ(file.mFindStatus, value ? 0 : -1);
    }
  }
}

TEST_F(RecordTest, ZeroFirstByteIsLoggedAsTheEnd) {
  ASSERT_EQ(file_.Open(dir_.NewFileWith(std::string("-a\r\n\0+x\r\n", 9))), 0);
  std::string key, value = "<untouched>";
  EXPECT_EQ(file_.GetFirst(key, value), -1);
  EXPECT_EQ(key, "a");
  EXPECT_EQ(value, "<untouched>");
  EXPECT_EQ(log_.Lines(), Log{Debug("TQIndexMetaDataFile::ReadLine", "File ends with empty line")});
}

TEST_F(RecordTest, FindInTheMiddleOfAWalkMovesIt) {
  ASSERT_EQ(file_.Open(dir_.NewFileWith("-a\r\n+x\r\n-b\r\n+y\r\n-c\r\n+z\r\n")), 0);
  std::string key, value;
  ASSERT_EQ(file_.GetFirst(key, value), 0);
  EXPECT_EQ(Lookup(file_, "b"), "y");
  ASSERT_EQ(file_.GetNext(key, value), 0);
  EXPECT_EQ(Record(key, value), Record("c", "z"));
  // The line buffer holds the line read last.
  EXPECT_EQ(std::string(file_.mBuffer), "+z");

  ASSERT_EQ(file_.GetFirst(key, value), 0);
  EXPECT_EQ(Lookup(file_, "missing"), std::nullopt);
  EXPECT_EQ(file_.GetNext(key, value), -1);
  EXPECT_EQ(Record(key, value), Record("a", "x"));
}

// Lines that straddle the ends of the stream's buffer, several buffers
// long, and lines that need the line buffer to grow among them.
TEST_F(RecordTest, WalkAndLookupReadFilesLongerThanTheStreamBuffer) {
  std::vector<Record> records;
  std::string bytes;
  for (int i = 0; i < 30000; ++i) {
    const std::string key = "key/" + std::to_string(i);
    const std::string value(static_cast<size_t>(i * 7919 % (i % 500 == 0 ? 3000 : 60)), 'v');
    records.emplace_back(key, value);
    bytes += "-" + key + "\r\n+" + value + "\r\n";
  }
  ASSERT_EQ(file_.Open(dir_.NewFileWith(bytes)), 0);
  const Walk walk = WalkRecords(file_);
  EXPECT_EQ(walk.records, records);
  EXPECT_EQ(walk.end, -1);
  EXPECT_EQ(std::string(file_.mBuffer), "+" + records.back().second);

  for (const size_t i : {size_t{0}, size_t{12345}, records.size() - 1}) {
    EXPECT_EQ(Lookup(file_, records[i].first), records[i].second);
    EXPECT_EQ(std::string(file_.mBuffer), "+" + records[i].second);
  }
  EXPECT_EQ(Lookup(file_, "key/30000"), std::nullopt);
  EXPECT_EQ(std::string(file_.mBuffer), "+" + records.back().second);
  EXPECT_EQ(file_.mSize, 3072);
}

// Find as the reading rules put it, one line after the other: a line's text
// ends at its first zero byte and loses every CR and LF at its end, a line
// whose first byte is zero ends the data, and a key line with the wanted
// key takes the next line with it, which yields the value only when it is
// a value line. The value, or none; `lastLine` is the text of the last line
// read.
std::optional<std::string> ModelFind(const std::string& bytes, const std::string& wanted,
                                     std::string* lastLine) {
  size_t at = 0;
  const auto nextText = [&](std::string* text) {
    if (at >= bytes.size()) return false;
    if (bytes[at] == '\0') {
      lastLine->clear();  // read, and the end of the data
      return false;
    }
    const size_t lineFeed = bytes.find('\n', at);
    const size_t end = lineFeed == std::string::npos ? bytes.size() : lineFeed + 1;
    *text = bytes.substr(at, end - at);
    text->resize(std::min(text->size(), text->find('\0')));
    while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
    at = end;
    *lastLine = *text;
    return true;
  };
  std::string text;
  while (nextText(&text)) {
    if (text != "-" + wanted) continue;
    if (!nextText(&text)) return std::nullopt;
    if (text[0] == '+') return text.substr(1);
  }
  return std::nullopt;
}

// Find passes over most lines by searching the stream's buffer for the key
// line's bytes. Each shape below, with its own key, is put after fillers of
// every length up to two search windows and around the end of the stream's
// buffer, so that its lines cross every window edge and the buffer's end;
// the lookup must agree with the rules read line by line.
TEST_F(RecordTest, FindAgreesWithTheLineByLineRulesAtEveryOffset) {
  using namespace std::string_literals;
  const std::string longKey(100, 'L');
  const struct {
    std::string bytes;
    std::string key;
  } kShapes[] = {
      {"-plain\r\n+p\r\n", "plain"},
      // Lines that begin like the key line: a longer key, a shorter one, the
      // key inside a value or after a space.
      {"-twin2\r\n+no\r\n-twi\r\n+no\r\n+-twin\r\n x-twin\r\n-twin\r\n+yes\r\n", "twin"},
      // A key line whose next line is no value line, then one whose is.
      {"-pair\r\n-pair\r\n+dropped\r\n-pair\r\n#x\r\n-pair\r\n+kept\r\n", "pair"},
      // CRs before the LF, a zero byte cutting the text, bytes up to CR
      // after the key that are not a line end.
      {"-cr\r\r\r\n+1\r\n", "cr"},
      {"-zz\tz\r\n+no\r\n-zz\0junk\r\n+cut\r\n"s, "zz"},
      {"-a\rb\r\n+inner\r\n", "a\rb"},
      {"-" + longKey + "\r\n+long key\r\n", longKey},
      {"-\r\n+empty key\r\n", ""},
      // A line longer than the line buffer before the record.
      {"#" + std::string(3000, 'x') + "\r\n-after\r\n+long line\r\n", "after"},
      // A line whose first byte is zero ends the data before the record.
      {"\0-gone\r\n+never\r\n-gone\r\n+never\r\n"s, "gone"},
  };
  std::vector<size_t> offsets;
  for (size_t offset = 0; offset < 130; ++offset) offsets.push_back(offset);
  const size_t bufferEnd = tqindex::kReadingStreamBuffer;
  for (size_t offset = bufferEnd - 140; offset < bufferEnd + 8; ++offset) offsets.push_back(offset);
  for (const size_t offset : offsets) {
    std::string bytes;
    while (bytes.size() + 8 <= offset) bytes += "-f\r\n+g\r\n";
    bytes.resize(offset, '\n');
    for (const auto& shape : kShapes) bytes += shape.bytes;
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Open(dir_.NewFileWith(bytes)), 0);
    for (const auto& shape : kShapes) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", key " +
                   testing::PrintToString(shape.key));
      std::string lastLine;
      const std::optional<std::string> expected = ModelFind(bytes, shape.key, &lastLine);
      file.mFindStatus = 0;
      ASSERT_EQ(Lookup(file, shape.key), expected);
      EXPECT_EQ(std::string(file.mBuffer), expected ? "+" + *expected : lastLine);
      EXPECT_EQ(file.mFindStatus, expected ? 0 : -1);
    }
    // The long line was read as ReadLine reads it, into a buffer grown for it.
    EXPECT_EQ(file.mSize, 3072);
  }
}

// Records of every short length and line end, most taken at once where
// they lie in the stream's buffer: lengths that stay from one record to
// the next and lengths that change, among lines too long to be taken so.
// After each record the line buffer holds its value line as ReadLine
// leaves it: the text, its line end zeroed, and the ending zero.
TEST_F(RecordTest, ShortRecordsComeBackWithTheirValueLineInTheBuffer) {
  const std::string kEnds[] = {"\r\n", "\n", "\r\r\n", "\r\r\r\n"};
  struct Expected {
    Record record;
    std::string valueLine;  // the line buffer's bytes through the ending zero
  };
  std::vector<Expected> expected;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    std::string key(static_cast<size_t>(i / 3 % 64), 'k');
    std::string value(static_cast<size_t>(i / 2 % 70), 'v');
    if (i % 5 == 0 && value.size() >= 3) value[value.size() / 2] = '\r';
    for (size_t j = 0; j < key.size(); ++j) key[j] = static_cast<char>('a' + (i + j) % 26);
    const std::string& keyEnd = kEnds[i % 4];
    const std::string& valueEnd = kEnds[i / 4 % 4];
    bytes += "-" + key + keyEnd + "+" + value + valueEnd;
    expected.push_back({{key, value}, "+" + value + std::string(valueEnd.size() + 1, '\0')});
    // A zero byte cuts a key line's text; a lone key line pairs with nothing.
    if (i % 97 == 0) {
      static const char kCutRecord[] = "-cut\0key\r\n+after a zero\r\n";
      bytes += std::string(kCutRecord, sizeof kCutRecord - 1);
      expected.push_back({{"cut", "after a zero"}, "+after a zero" + std::string(3, '\0')});
    }
    if (i % 89 == 0) bytes += "-lone\r\n#note\r\n";
  }
  ASSERT_EQ(file_.Open(dir_.NewFileWith(bytes)), 0);
  std::string key, value;
  size_t at = 0;
  for (int rc = file_.GetFirst(key, value); rc == 0; rc = file_.GetNext(key, value), ++at) {
    ASSERT_LT(at, expected.size());
    SCOPED_TRACE("record " + std::to_string(at));
    ASSERT_EQ(Record(key, value), expected[at].record);
    ASSERT_EQ(std::string(file_.mBuffer, expected[at].valueLine.size()), expected[at].valueLine);
  }
  EXPECT_EQ(at, expected.size());
  EXPECT_EQ(log_.Lines(), Log{});
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

TEST_F(RecordTest, WriteRecordAppendsAfterGoToEndAndReadsBackWithoutClose) {
  const std::string before = "-a\r\n+x\r\n";
  const std::string path = dir_.NewFileWith(before);
  ASSERT_EQ(file_.Create(path), 0);
  ASSERT_EQ(file_.GoToEnd(), 0);
  EXPECT_EQ(file_.WriteRecord("doc", "42"), 11);
  EXPECT_EQ(Lookup(file_, "doc"), "42");
  EXPECT_EQ(WalkRecords(file_).records, (std::vector<Record>{{"a", "x"}, {"doc", "42"}}));
  EXPECT_EQ(file_.Close(), 0);
  const std::string bytes = tqtest::ReadFile(path);
  ASSERT_EQ(bytes.substr(0, before.size()), before);
  EXPECT_EQ(Hex(bytes.substr(before.size())), "2D 64 6F 63 0D 0A 2B 34 32 0D 0A");
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(RecordTest, WriteRecordRightAfterCreateOverwritesFromTheFirstByte) {
  const std::string path = dir_.NewFileWith("-a\r\n+x\r\n-b\r\n+y\r\n");
  ASSERT_EQ(file_.Create(path), 0);
  EXPECT_EQ(file_.WriteRecord("c", "z"), 8);
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(tqtest::ReadFile(path), "-c\r\n+z\r\n-b\r\n+y\r\n");
}

TEST_F(RecordTest, WriteRecordWritesKeyAndValueUpToTheirFirstZeroByte) {
  struct Case {
    std::string key, value, bytes;
  };
  const Case cases[] = {
      {"k", "v", "-k\r\n+v\r\n"},
      {"", "", "-\r\n+\r\n"},
      {std::string("ab\0cd", 5),
       std::string("1\0"
                   "2",
                   3),
       "-ab\r\n+1\r\n"},
      {"a\rb", "c\rd", "-a\rb\r\n+c\rd\r\n"},
      // A line feed after the zero byte is never written.
      {std::string("k\0\n", 3), std::string("v\0\n", 3), "-k\r\n+v\r\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    const std::string path = dir_.File("written");
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create(path), 0);
    EXPECT_EQ(file.WriteRecord(row.key, row.value), static_cast<int>(row.bytes.size()));
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(tqtest::ReadFile(path), row.bytes);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(RecordTest, WriteRecordRefusesALineFeedAndWritesNothing) {
  const Record cases[] = {{"a\nb", "v"}, {"k", "x\ny"}, {"k", "\n"}, {"\n", "\n"}, {"k", "v\r\n"}};
  const std::string path = dir_.File("records");
  ASSERT_EQ(file_.Create(path), 0);
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(testing::PrintToString(key) + ", " + testing::PrintToString(value));
    log_.Clear();
    EXPECT_EQ(file_.WriteRecord(key, value), -1000);
    EXPECT_EQ(log_.Lines(), Log{Debug(kWriteRecord, kLineFeed)});
  }
  // The stream is still usable for a proper record.
  EXPECT_EQ(file_.WriteRecord("k", "v"), 8);
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(tqtest::ReadFile(path), "-k\r\n+v\r\n");
}

// The record of a stream whose buffer has room takes the shorter way, and
// must give what a fresh stream gives: result, log line and bytes.
TEST_F(RecordTest, WriteRecordIntoABufferWithRoomChecksAsAFreshStreamDoes) {
  const Record cases[] = {
      {"k", "v"},
      {"", ""},
      {std::string("ab\0cd", 5), std::string("1\0\n", 3)},
      {"a\rb", "c\rd"},
      {"a\nb", "v"},
      {"k", "x\ny"},
      {"k\r", "v"},
      {"k", "v\r"},
      {std::string("k\r\0x", 4), "v"},
      {"k\r", "x\ny"},
      {std::string(17, 'k') + "\n", std::string(40, 'v')},
      {std::string(40, 'k'), std::string(33, 'v') + '\0'},
      {std::string(31, 'k') + '\r', std::string(64, 'v')},
      {std::string(200, 'k'), std::string(150, 'v') + "\n" + std::string(10, 'v')},
  };
  for (const auto& [key, value] : cases) ExpectBothWaysAlike(key, value);
}

// Texts around 16 and 32 bytes are copied in fixed pieces that overlap and
// checked a group of bytes at a time: an LF, zero or CR at every place of
// key or value is judged alike in a fresh stream and in one whose buffer
// has room.
TEST_F(RecordTest, KeysAndValuesAroundOneAndTwoGroupsAreCheckedAtEveryByte) {
  const std::string plain(20, 'p');
  for (size_t length : {15, 16, 17, 24, 31, 32, 33}) {
    for (size_t at = 0; at < length; ++at) {
      for (char flaw : {'\n', '\0', '\r'}) {
        std::string text(length, 't');
        text[at] = flaw;
        ExpectBothWaysAlike(text, plain);
        ExpectBothWaysAlike(plain, text);
      }
    }
  }
}

// /dev/full takes what fits in the stream's buffer and fails every write
// to the device, so a record larger than the buffer is refused at once.
TEST_F(RecordTest, WriteRecordRefusedByTheStreamReturnsMinusOneWithoutLogLine) {
  ASSERT_EQ(file_.Create("/dev/full"), 0);
  EXPECT_EQ(file_.WriteRecord("k", std::string(tqindex::kWritingStreamBuffer, 'v')), -1);
  EXPECT_NE(std::ferror(file_.mFile), 0);
  EXPECT_EQ(log_.Lines(), Log{});
}

// Readers remove every CR at a line's end, so a key or value that ends with
// one is refused; a CR inside reads back. The line feed check comes first.
TEST_F(RecordTest, WriteRecordRefusesAKeyOrValueEndingWithACarriageReturn) {
  const char kCarriageReturn[] = "record key or value ends with a carriage return.";
  struct Case {
    std::string key, value;
    const char* refusal;  // null: written and read back
  };
  const Case cases[] = {
      {"k\r", "v", kCarriageReturn},
      {"k", "v\r", kCarriageReturn},
      {"\r", "\r", kCarriageReturn},
      {std::string("k\r\0x", 4), "v", kCarriageReturn},
      {"k", std::string("v\r\0", 3), kCarriageReturn},
      {"k\r\n", "v", kLineFeed},
      {"k", "v\r\n", kLineFeed},
      {"k\r", "x\ny", kLineFeed},
      {"a\rb", "v", nullptr},
      {"k", "c\rd", nullptr},
      {"\ra", "\rb", nullptr},
      // Only the bytes up to the first zero byte are written.
      {"k", std::string("v\0\r", 3), nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.key) + ", " + testing::PrintToString(row.value));
    const std::string path = dir_.NewFileWith("-a\r\n+x\r\n");
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create(path), 0);
    ASSERT_EQ(file.GoToEnd(), 0);
    log_.Clear();
    const std::string key = row.key.c_str(), value = row.value.c_str();
    if (row.refusal != nullptr) {
      EXPECT_EQ(file.WriteRecord(row.key, row.value), -1000);
      EXPECT_EQ(log_.Lines(), Log{Debug(kWriteRecord, row.refusal)});
      EXPECT_EQ(file.Close(), 0);
      EXPECT_EQ(tqtest::ReadFile(path), "-a\r\n+x\r\n");
      continue;
    }
    EXPECT_EQ(file.WriteRecord(row.key, row.value),
              static_cast<int>(key.size() + value.size() + 6));
    EXPECT_EQ(log_.Lines(), Log{});
    EXPECT_EQ(file.Close(), 0);
    TQIndexMetaDataFile reader;
    ASSERT_EQ(reader.Open(path), 0);
    EXPECT_EQ(WalkRecords(reader).records, (std::vector<Record>{{"a", "x"}, {key, value}}));
    EXPECT_EQ(Lookup(reader, key), value);
  }
}

TEST_F(RecordTest, WriteRecordIsRefusedWithoutAStreamFromCreate) {
  const std::string records = "-a\r\n+x\r\n";
  const std::string path = dir_.NewFileWith(records);
  TQIndexMetaDataFile never, reading, closed, failed;
  ASSERT_EQ(reading.Open(path), 0);
  ASSERT_EQ(closed.Create(path), 0);
  ASSERT_EQ(closed.Close(), 0);
  ASSERT_EQ(failed.Create(path), 0);
  ASSERT_EQ(failed.Create(dir_.File("missing/file")), -1000);
  struct Case {
    const char* name;
    TQIndexMetaDataFile* file;
  };
  const Case cases[] = {{"never opened", &never},
                        {"opened by Open", &reading},
                        {"closed after Create", &closed},
                        {"failed Create after Create", &failed}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (const Record& record : {Record("k", "v"), Record("k", "line\nfeed")}) {
      log_.Clear();
      EXPECT_EQ(row.file->WriteRecord(record.first, record.second), -1000);
      EXPECT_EQ(log_.Lines(), Log{Debug(kWriteRecord, kReadOnly)});
    }
  }
  EXPECT_EQ(reading.Close(), 0);
  EXPECT_EQ(tqtest::ReadFile(path), records);
}

}  // namespace
