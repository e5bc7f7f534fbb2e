// parse: the entries of a pruning file's lines, its refusals and its log lines.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DeleteIndexFileParserBase.h"
#include "ParserProbe.h"
#include "TestSupport.h"

namespace {

using tqtest::Error;
using tqtest::LogLine;
using tqtest::ParserProbe;

const TCacheTypeEnum kTape = static_cast<TCacheTypeEnum>(0);
const TCacheTypeEnum kSnap = static_cast<TCacheTypeEnum>(2);

TCacheTypeEnum CacheType(int value) { return static_cast<TCacheTypeEnum>(value); }

struct Entry {
  long long id;
  std::string objectName;
  bool operator==(const Entry& other) const {
    return id == other.id && objectName == other.objectName;
  }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << "{" << entry.id << ", \"" << entry.objectName << "\" (" << entry.objectName.size()
             << " bytes)}";
}

// The list as (id, objectName) pairs; every entry parse makes carries zero in
// both auxiliary fields.
std::vector<Entry> Entries(const std::list<DeleteIndexEntry>& list) {
  std::vector<Entry> entries;
  for (const DeleteIndexEntry& entry : list) {
    EXPECT_EQ(entry.auxValue1, 0) << entry.objectName;
    EXPECT_EQ(entry.auxValue2, 0) << entry.objectName;
    entries.push_back(Entry{entry.id, entry.objectName});
  }
  return entries;
}

std::list<DeleteIndexEntry> StaleList() {
  std::list<DeleteIndexEntry> list(2);
  list.front().objectName = "stale";
  list.front().id = 99;
  return list;
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------------------
// parse

struct ParseCase {
  const char* what;
  std::string bytes;
  std::vector<Entry> entries;
  std::vector<int> longLines = {};  // numbers of the lines logged as longer than one piece
};

const char kParse[] = "SAPDeleteIndexParser::parse";

LogLine LongLineError(int line) {
  return Error(kParse, "line " + std::to_string(line) +
                           " is longer than one piece; entries are taken from its first 1023 "
                           "bytes only");
}

class PruningParserTest : public tqtest::FileTest {
 protected:
  // Parses `bytes` as the SAP Backint snap file; the result of parse goes to
  // *result and the lines it logged to *logged.
  std::vector<Entry> Parse(const std::string& bytes, int* result, std::vector<LogLine>* logged) {
    tqtest::WriteFile(dir_.File("SAP_Backint_Delete_snap"), bytes);
    std::unique_ptr<DeleteIndexFileParserBase> parser(
        DeleteIndexFileParserBase::getParser(61, dir_.path(), kSnap));
    if (parser == nullptr) {
      ADD_FAILURE() << "no parser";
      return {};
    }
    log_.Clear();
    std::list<DeleteIndexEntry> list = StaleList();
    *result = parser->parse(list);
    *logged = log_.Lines();
    return Entries(list);
  }

  void ExpectParses(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
      SCOPED_TRACE(c.what);
      int result = -1;
      std::vector<LogLine> logged;
      EXPECT_EQ(Parse(c.bytes, &result, &logged), c.entries);
      EXPECT_EQ(result, 1);
      std::vector<LogLine> expected;
      for (int line : c.longLines) expected.push_back(LongLineError(line));
      EXPECT_EQ(logged, expected);
    }
  }
};

TEST_F(PruningParserTest, LinesGiveTheirEntriesInFileOrder) {
  const std::vector<ParseCase> cases = {
      {"empty file", "", {}},
      {"one line", "A_42 B\n", {{42, "B"}}},
      {"CR LF and LF alike", "A_1 x\r\nB_2 y\nC_3 z\r\n", {{1, "x"}, {2, "y"}, {3, "z"}}},
      {"last line without LF", "A_1 x\nB_2 y", {{1, "x"}, {2, "y"}}},
      {"white space around and between words", " \t A_1 \t\t  x   \t\r\n", {{1, "x"}}},
      {"every white-space byte separates", "\vA_1\fx\ty\rz\n", {{1, "x"}}},
      {"third and later words ignored", "A_1 x y z\n", {{1, "x"}}},
      {"no entry: empty, blank, one word, no underscore", "\n \t \n\r\nA_1\nAB x\nA_5_ \n", {}},
      {"duplicates kept", "A_1 x\nA_1 x\nB_2 y\nA_1 x\n", {{1, "x"}, {1, "x"}, {2, "y"}, {1, "x"}}},
      {"high bytes are not white space",
       "A_1\xA0x y\nB_2 \x85z\xA0\n",
       {{1, "y"}, {2, "\x85z\xA0"}}},
      {"zero byte ends the text of its line",
       std::string("A_1 \0x y\nB_2 ob\0j rest\n\0C_3 z\nD_4 w\n", 36),
       {{2, "ob"}, {4, "w"}}},
      {"CR alone ends no line", "A_1 x\rB_2 y\rC_3 z\r", {{1, "x"}}},
  };
  ExpectParses(cases);
}

// The entry that a line's text gives when it stops at the line's first
// zero byte: its first two words split at the pruning white space, the id
// the number after the first word's last "_" (0 without one).
std::vector<Entry> EntryUpToFirstZero(const std::string& line) {
  const std::string text = line.substr(0, line.find('\0'));
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + ' ') {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.size() < 2 || words[0].find('_') == std::string::npos) return {};
  long long id = 0;
  std::sscanf(words[0].substr(words[0].rfind('_') + 1).c_str(), "%lld", &id);
  return {{id, words[1]}};
}

// A zero byte ends a line's text wherever it stands. Each line is parsed
// first in the file, as the first read takes it; after another line, judged
// within the 64 bytes from its start; and with bytes after the zero that
// carry it past those 64, judged a piece at a time.
TEST_F(PruningParserTest, AZeroByteEndsTheLineWhereverItStands) {
  using namespace std::string_literals;
  const std::string kLines[] = {
      "\0A_1 x"s,
      " \0A_1 x"s,
      "A_1 \0x y"s,
      "A_1 \t \0x y"s,
      "A_1\0 x"s,
      "A\0_1 x"s,
      "A_\0"
      "1 x"s,
      "A_1 ob\0j"s,
      "A_1 obj\0 rest"s,
      "A_1 x \0y"s,
      "A_1 x\0"s,
      "A_12\0"
      "3 x"s,
      "\t\0"s,
      "A_1  \0  B_2 y"s,
      "A_7 x\r\0y"s,
  };
  const std::string tail(80, 'w');
  for (const std::string& line : kLines) {
    SCOPED_TRACE(testing::PrintToString(line));
    const std::vector<Entry> entry = EntryUpToFirstZero(line);
    std::vector<Entry> expected;
    for (int i = 0; i < 3; ++i) {
      expected.insert(expected.end(), entry.begin(), entry.end());
      expected.push_back({9, "next"});
    }
    int result = -1;
    std::vector<LogLine> logged;
    const std::string bytes =
        line + "\nB_9 next\n" + line + "\nB_9 next\n" + line + tail + "\nB_9 next\n";
    EXPECT_EQ(Parse(bytes, &result, &logged), expected);
    EXPECT_EQ(result, 1);
  }
}

TEST_F(PruningParserTest, IdIsTheNumberAfterTheLastUnderscore) {
  struct IdCase {
    const char* firstWord;
    long long id;
  };
  const IdCase cases[] = {
      {"A_42", 42},
      {"A_7_19", 19},
      {"_5", 5},
      {"A_12B", 12},
      {"A_1.5", 1},
      {"A_0x1F", 0},
      {"A_007", 7},
      {"A_-3", -3},
      {"A_+3", 3},
      {"A_", 0},
      {"A_x", 0},
      {"A_+", 0},
      {"A_-", 0},
      {"A_+-3", 0},
      {"A_3_", 0},
      {"A_-0", 0},
      {"A_9223372036854775807", LLONG_MAX},
      {"A_9223372036854775808", LLONG_MAX},
      {"A_-9223372036854775808", LLONG_MIN},
      {"A_-9223372036854775809", LLONG_MIN},
      {"A_99999999999999999999999999999999", LLONG_MAX},
      {"A_-99999999999999999999999999999999", LLONG_MIN},
      {"A_000000000000000000000000000000042", 42},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.firstWord);
    int result = -1;
    std::vector<LogLine> logged;
    EXPECT_EQ(Parse(std::string(c.firstWord) + " obj\n", &result, &logged),
              (std::vector<Entry>{{c.id, "obj"}}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(logged, std::vector<LogLine>{});
  }
}

// Lines of up to 1023 bytes before their LF are read in one piece (a line of
// exactly 1023 bytes leaves its LF for a piece of its own, which yields
// nothing).
TEST_F(PruningParserTest, LinesThatFitOnePieceGiveTheirEntries) {
  const std::string x1018 = Repeat('x', 1018);
  const std::string x1019 = Repeat('x', 1019);
  const std::vector<ParseCase> cases = {
      {"1022 bytes before LF", "A_1 " + x1018 + "\nB_2 y\n", {{1, x1018}, {2, "y"}}},
      {"longest object name", "_ " + Repeat('n', 1021) + "\n", {{0, Repeat('n', 1021)}}},
      {"1023 bytes before LF", "A_1 " + x1019 + "\nB_2 y\n", {{1, x1019}, {2, "y"}}},
      {"1023 bytes and the end of the file", "A_1 " + x1019, {{1, x1019}}},
      {"1023 bytes before CR LF: the CR ends the name",
       "A_1 " + x1019 + "\r\nB_2 y\r\n",
       {{1, x1019}, {2, "y"}},
       {1}},
  };
  ExpectParses(cases);
}

// A line longer than one piece yields at most the entry of its first 1023
// bytes, and only when its object name ends inside them: the words after
// the boundary are the tail of a longer text, however much they look like
// an entry. Each such line is logged once, with its number.
TEST_F(PruningParserTest, LinesLongerThanOnePieceYieldNothingFromTheirTail) {
  const std::string x1019 = Repeat('x', 1019);
  const std::string listed = "BKP_666 /etc/important ";
  const std::vector<ParseCase> cases = {
      {"a 2,000-byte line whose tail reads like an entry",
       "C_0 first\nA_1 " + x1019 + listed + Repeat('z', 2000 - 1023 - listed.size()) + "\nB_2 y\n",
       {{0, "first"}, {2, "y"}},
       {2}},
      {"name running into the boundary: 1023 + 1", "A_1 " + x1019 + "z\n", {}, {1}},
      {"name running into the boundary: a word across it", "A_1 " + x1019 + "_5 tail\n", {}, {1}},
      {"name running into the boundary: two full pieces",
       "A_1 " + x1019 + "B_2 " + Repeat('y', 1019) + "\nC_3 z",
       {{3, "z"}},
       {1}},
      {"name ending at the boundary, white space after it",
       "A_1 " + x1019 + "\tB_2 y\nC_3 z\n",
       {{1, x1019}, {3, "z"}},
       {1}},
      {"name ending inside the first piece",
       "A_1 name " + Repeat('w', 3000) + " C_3 z\nB_2 y\n",
       {{1, "name"}, {2, "y"}},
       {1}},
      {"a zero byte ends the first piece's text",
       "A_1 nm" + std::string(1, '\0') + Repeat('w', 1100) + "\n",
       {{1, "nm"}},
       {1}},
      {"each long line logged once, with its number",
       "A_1 a " + Repeat('w', 5000) + "\nB_2 b\n\nC_3 c " + Repeat('w', 1100),
       {{1, "a"}, {2, "b"}, {3, "c"}},
       {1, 4}},
      {"a line of exactly one piece counts once",
       "A_1 " + x1019 + "\nB_2 b " + Repeat('w', 1100) + "\n",
       {{1, x1019}, {2, "b"}},
       {2}},
      {"lines counted across many reads of the stream",
       [] {
         std::string bytes;
         for (int i = 0; i < 5000; ++i) bytes += "A_" + std::to_string(i % 10) + " x\n";
         return bytes + "B_2 b " + Repeat('w', 1100) + "\n";
       }(),
       [] {
         std::vector<Entry> entries;
         for (int i = 0; i < 5000; ++i) entries.push_back({i % 10, "x"});
         entries.push_back({2, "b"});
         return entries;
       }(),
       {5001}},
      {"file of CR-ended lines: one line, its first piece only",
       [] {
         std::string bytes;
         for (int i = 0; i < 93; ++i) bytes += "A_7 object\r";  // 93 x 11 = 1023 bytes
         return bytes + "B_8 other\rC_9 more\r";
       }(),
       {{7, "object"}},
       {1}},
  };
  ExpectParses(cases);
}

TEST_F(PruningParserTest, SecondParseWithTheSameListHoldsTheEntriesOnce) {
  tqtest::WriteFile(dir_.File("ORACLE_SBT_Delete_tape"), "A_1 x\nB_2 y\n");
  SAPDeleteIndexParser parser(22, dir_.path() + "/", kTape);  // doubled slash opens the same
  std::list<DeleteIndexEntry> list = StaleList();
  EXPECT_EQ(parser.parse(list), 1);
  EXPECT_EQ(parser.parse(list), 1);
  EXPECT_EQ(Entries(list), (std::vector<Entry>{{1, "x"}, {2, "y"}}));
}

// errno is the failed open's or, for a directory that opens, the failed
// read's, after the stream is closed again.
TEST_F(PruningParserTest, MissingPathOrDirectoryGivesZeroAnEmptyListAndTheErrno) {
  tqtest::WriteFile(dir_.File("SAP_Backint_Delete_tape"), "A_1 x\n");
  struct Case {
    const char* what;
    std::string directory;
    TCacheTypeEnum cacheType;
    int error;
  };
  const Case cases[] = {
      {"missing file", dir_.path(), kSnap, ENOENT},
      {"missing directory", dir_.File("nowhere"), kTape, ENOENT},
      {"no file name: the path names a directory", dir_.path(), CacheType(1), EISDIR},
      {"missing directory and no file name", dir_.File("nowhere"), CacheType(1), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParserProbe parser(61, c.directory, c.cacheType);
    log_.Clear();
    std::list<DeleteIndexEntry> list = StaleList();
    errno = 0;
    EXPECT_EQ(parser.parse(list), 0);
    EXPECT_EQ(errno, c.error);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(parser.stream(), nullptr);
    EXPECT_EQ(log_.Lines(), std::vector<LogLine>{});
  }
}

// Every stream parse opens is closed once: by parse itself, or by the
// destructor when parse was left with the stream open.
TEST_F(PruningParserTest, EveryStreamIsClosedExactlyOnce) {
  tqtest::WriteFile(dir_.File("SAP_Backint_Delete_snap"), "A_1 x\n");
  const int before = tqtest::OpenDescriptorCount();
  std::list<DeleteIndexEntry> list;

  for (TCacheTypeEnum cacheType : {kSnap, kTape, CacheType(1)}) {  // read, missing, directory
    SCOPED_TRACE(static_cast<int>(cacheType));
    auto parser = std::make_unique<ParserProbe>(61, dir_.path(), cacheType);
    parser->parse(list);
    EXPECT_EQ(parser->stream(), nullptr);
    EXPECT_EQ(tqtest::OpenDescriptorCount(), before);
    // The descriptor parse used is free again and likely handed out now;
    // deleting the parser must leave it alone.
    int other = ::open(dir_.File("SAP_Backint_Delete_snap").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    parser.reset();
    EXPECT_NE(fcntl(other, F_GETFD), -1) << "deleting the parser closed a foreign descriptor";
    ::close(other);
  }

  delete DeleteIndexFileParserBase::getParser(80, dir_.path(), kSnap);  // parse never ran
  EXPECT_EQ(tqtest::OpenDescriptorCount(), before);

  {
    ParserProbe interrupted(61, dir_.path(), kSnap);
    interrupted.AdoptStream(std::fopen(dir_.File("SAP_Backint_Delete_snap").c_str(), "r"));
    ASSERT_NE(interrupted.stream(), nullptr);
    EXPECT_EQ(interrupted.parse(list), 1);  // closes the stream it finds before opening anew
    EXPECT_EQ(Entries(list), (std::vector<Entry>{{1, "x"}}));
    EXPECT_EQ(tqtest::OpenDescriptorCount(), before);
  }
  {
    ParserProbe leftOpen(61, dir_.path(), kSnap);
    leftOpen.AdoptStream(std::fopen(dir_.File("SAP_Backint_Delete_snap").c_str(), "r"));
    ASSERT_NE(leftOpen.stream(), nullptr);
    EXPECT_EQ(tqtest::OpenDescriptorCount(), before + 1);
  }
  EXPECT_EQ(tqtest::OpenDescriptorCount(), before);
}

}  // namespace
