// prune-list's reading: on random files of awkward lines (pieces at the
// 1023-byte limit, lines of several pieces, CR alone, zero bytes, odd ids)
// it is shown the entries that the library's parser returns, and its survey
// counts them; the ids it calls odd are those the parser could not read as
// written.
#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DeleteIndexFileParserBase.h"
#include "TestSupport.h"
#include "check/PruningSurvey.h"

namespace tqtest {
namespace {

TEST(PruningSurveyTest, IdsArePlainWhenTheyAreDigitsThatFit) {
  struct Case {
    const char* id;
    bool plain;
  };
  const Case cases[] = {{"42", true},
                        {"0", true},
                        {"007", true},
                        {"9223372036854775807", true},
                        {"0009223372036854775807", true},
                        {"9223372036854775808", false},
                        {"12345678901234567890", false},
                        {"", false},
                        {"abc", false},
                        {"12x", false},
                        {"-5", false},
                        {"+3", false},
                        {"1.5", false}};
  for (const Case& c : cases) EXPECT_EQ(tqcli::IsPlainId(c.id), c.plain) << c.id;
}

std::string RandomLine(std::mt19937& random) {
  const std::string words[] = {"BKP_1", "BKP_abc", "A_7_19", "BKP_", "X_-3", "plain", "o_b"};
  std::string line;
  const int shape = static_cast<int>(random() % 7);
  if (shape == 0) line = std::string(1019 + random() % 8, 'p') + " ";  // the piece limit
  if (shape == 1) line = std::string(random() % 3, ' ');
  const int count = static_cast<int>(random() % 4);
  for (int i = 0; i < count; ++i)
    line += words[random() % std::size(words)] + (random() % 5 == 0 ? "\t" : " ");
  if (shape == 2) line += std::string(1000 + random() % 2200, 'q');  // several pieces
  if (random() % 9 == 0) line += std::string(1, '\0') + "BKP_2 hidden";
  line += random() % 7 == 0 ? "\r" : "\n";
  return line;
}

uint64_t LinesOf(const std::string& bytes) {
  const auto lineFeeds = static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return lineFeeds + (bytes.empty() || bytes.back() == '\n' ? 0 : 1);
}

// Keeps what it is shown, and surveys it as prune-list does.
class Collector : public tqindex::PruningEntryVisitor {
 public:
  void Visit(const tqindex::PruningEntryView& entry) override {
    EXPECT_GT(entry.line, lastLine) << "a line yields at most one entry";
    lastLine = entry.line;
    ids.push_back(entry.id);
    names.emplace_back(entry.objectName);
    survey.Count(entry);
  }

  long long lastLine = 0;
  std::vector<long long> ids;
  std::vector<std::string> names;
  tqcli::PruningSurvey survey;
};

// The entries that prune-list is shown as it reads are those that parse
// returns, in order, and its survey counts the file's lines.
TEST(PruningSurveyTest, VisitsTheEntriesThatTheParserReturns) {
  TempDir dir;
  const std::string path = dir.File("SAP_Backint_Delete_snap");
  std::mt19937 random(22);
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const int lines = static_cast<int>(random() % 12);
    for (int i = 0; i < lines; ++i) bytes += RandomLine(random);
    if (random() % 3 == 0 && !bytes.empty()) bytes.pop_back();
    WriteFile(path, bytes);
    SCOPED_TRACE(::testing::PrintToString(bytes));

    std::unique_ptr<DeleteIndexFileParserBase> parser(
        DeleteIndexFileParserBase::getParser(61, dir.path(), TCacheTypeSnap));
    std::list<DeleteIndexEntry> entries;
    ASSERT_EQ(parser->parse(entries), 1);
    Collector collector;
    const tqindex::PruningFileRead read = tqindex::VisitPruningFile(path, collector);
    ASSERT_TRUE(read.opened && read.complete);
    collector.survey.End(static_cast<uint64_t>(read.lines));

    ASSERT_EQ(collector.ids.size(), entries.size());
    size_t i = 0;
    for (const DeleteIndexEntry& entry : entries) {
      EXPECT_EQ(collector.ids[i], entry.id) << i;
      EXPECT_EQ(collector.names[i], entry.objectName) << i;
      ++i;
    }
    EXPECT_EQ(collector.survey.lines, LinesOf(bytes));
    EXPECT_EQ(collector.survey.linesWithoutEntry, LinesOf(bytes) - entries.size());
    EXPECT_LE(collector.survey.oddIds, collector.survey.entries);
  }
}

TEST(PruningSurveyTest, AFileThatCannotBeOpenedIsReportedWithItsError) {
  TempDir dir;
  Collector collector;
  const tqindex::PruningFileRead read = tqindex::VisitPruningFile(dir.File("absent"), collector);
  EXPECT_FALSE(read.opened);
  EXPECT_FALSE(read.complete);
  EXPECT_EQ(read.error, ENOENT);
}

}  // namespace
}  // namespace tqtest
