// The pruning survey cuts a file as the library's parser does: on random
// files of awkward lines (pieces at the 1023-byte limit, CR alone, zero
// bytes, odd ids) it counts the entries that the parser returns, and the
// ids it calls odd are those the parser could not read as written.
#include <fcntl.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <random>

#include "DeleteIndexFileParserBase.h"
#include "PruningSurvey.h"
#include "TestSupport.h"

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
  const int shape = static_cast<int>(random() % 6);
  if (shape == 0) line = std::string(1019 + random() % 8, 'p') + " ";  // the piece limit
  if (shape == 1) line = std::string(random() % 3, ' ');
  const int count = static_cast<int>(random() % 4);
  for (int i = 0; i < count; ++i)
    line += words[random() % std::size(words)] + (random() % 5 == 0 ? "\t" : " ");
  if (random() % 9 == 0) line += std::string(1, '\0') + "BKP_2 hidden";
  line += random() % 7 == 0 ? "\r" : "\n";
  return line;
}

TEST(PruningSurveyTest, CountsTheEntriesThatTheParserReturns) {
  TempDir dir;
  std::mt19937 random(22);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const int lines = static_cast<int>(random() % 12);
    for (int i = 0; i < lines; ++i) bytes += RandomLine(random);
    if (random() % 3 == 0 && !bytes.empty()) bytes.pop_back();
    WriteFile(dir.File("SAP_Backint_Delete_snap"), bytes);

    std::unique_ptr<DeleteIndexFileParserBase> parser(
        DeleteIndexFileParserBase::getParser(61, dir.path(), TCacheTypeSnap));
    std::list<DeleteIndexEntry> entries;
    ASSERT_EQ(parser->parse(entries), 1);
    const int descriptor = ::open(dir.File("SAP_Backint_Delete_snap").c_str(), O_RDONLY);
    const tqcli::PruningSurvey survey = tqcli::SurveyPruningFile(descriptor, "file");
    ::close(descriptor);
    EXPECT_EQ(survey.entries, entries.size()) << ::testing::PrintToString(bytes);
    EXPECT_LE(survey.oddIds, survey.entries) << round;
    EXPECT_LE(survey.linesWithoutEntry, survey.lines) << round;
  }
}

}  // namespace
}  // namespace tqtest
