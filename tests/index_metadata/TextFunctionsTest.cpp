// RemoveCRLF and StripTrailingWhitespace: what they zero and what they keep.
#include <string>

#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

struct Case {
  std::string text;
  std::string kept;  // the text left; every byte after it is zeroed
};

// Runs `strip` on a copy of `text` followed by a guard byte, and checks that
// it keeps `kept`, zeroes the rest of the text and leaves the guard alone.
template <typename Strip>
void ExpectStripped(const Case& row, Strip strip) {
  SCOPED_TRACE(testing::PrintToString(row.text));
  std::string buffer = row.text + '\0' + '#';
  strip(&buffer[0]);
  const std::string expected =
      row.kept + std::string(row.text.size() - row.kept.size(), '\0') + '\0' + '#';
  EXPECT_EQ(buffer, expected);
}

TEST(TextFunctionsTest, RemoveCRLFZeroesOnlyTrailingLineEnds) {
  const Case cases[] = {
      {"", ""},         {"\r\n\r\n", ""}, {"\na\r", "\na"},   {"abc", "abc"},
      {"a\n\r\r", "a"}, {"a \r\n", "a "}, {"a\tb\n", "a\tb"}, {"a\rb", "a\rb"},
  };
  for (const Case& row : cases) {
    ExpectStripped(row, [](char* text) { EXPECT_EQ(RemoveCRLF(text), text); });
  }
}

TEST(TextFunctionsTest, StripTrailingWhitespaceZeroesTrailingSpaceTabCrLf) {
  const Case cases[] = {
      {"a b \t\r\n", "a b"}, {" \t ", ""},       {" x", " x"},    {"", ""},
      {"\tx \n", "\tx"},     {"x\v\f", "x\v\f"}, {"x\v ", "x\v"},
  };
  for (const Case& row : cases) ExpectStripped(row, StripTrailingWhitespace);
}

}  // namespace
