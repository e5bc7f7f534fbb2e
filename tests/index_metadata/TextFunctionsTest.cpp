// RemoveCRLF and StripTrailingWhitespace: what they zero and what they keep;
// ReplaceCharacter: which bytes it replaces.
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

TEST(TextFunctionsTest, ReplaceCharacterReplacesExactlyCountBytesThatAreInTheSet) {
  struct Case {
    const char* what;
    std::string area;
    int count;
    const char* set;
    std::string result;
  };
  const Case cases[] = {
      {"line breaks, zero bytes examined too", std::string("a\r\n\0\r", 5), 5, "\n\r",
       std::string("a  \0 ", 5)},
      {"only the first count bytes", "\n\n\n", 2, "\n\r", "  \n"},
      {"count 0", "\n", 0, "\n\r", "\n"},
      {"negative count", "\n", -1, "\n\r", "\n"},
      {"empty set", "\n", 1, "", "\n"},
      {"high bytes", "\xff\x80x", 3, "\x80\xff", "  x"},
      {"no byte in the set", "abc", 3, "\n\r", "abc"},
  };
  TQIndexMetaDataFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string area = c.area;
    EXPECT_EQ(file.ReplaceCharacter(&area[0], c.count, c.set, ' '), 0);
    EXPECT_EQ(area, c.result);
  }
  std::string area = "\n";
  EXPECT_EQ(file.ReplaceCharacter(nullptr, 1, "\n", ' '), 0);
  EXPECT_EQ(file.ReplaceCharacter(&area[0], 1, nullptr, ' '), 0);
  EXPECT_EQ(area, "\n");
}

}  // namespace
