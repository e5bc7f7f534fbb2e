// The escapes that plain output writes, read back: each character escape of
// a Unicode scalar value gives its UTF-8 bytes, and anything else that
// begins "\u" is refused with its offset.
#include <gtest/gtest.h>

#include "output/Escaping.h"

namespace tqtest {
namespace {

TEST(EscapingTest, CharacterEscapesReadBackAsTheirUtf8Bytes) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"a\\u{202e}b",
       "a\xe2\x80\xae"
       "b"},
      {"\\u{FEFF}", "\xef\xbb\xbf"},
      {"\\u{41}\\u{e9}", "A\xc3\xa9"},
      {"\\u{1f4e6}", "\xf0\x9f\x93\xa6"},
      {"\\u{10ffff}", "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    std::string bytes, what;
    size_t at = 0;
    EXPECT_TRUE(tqcli::Unescape(c.text, &bytes, &what, &at)) << c.text << ": " << what;
    EXPECT_EQ(bytes, c.bytes) << c.text;
    EXPECT_EQ(tqcli::Unescape(tqcli::Escaped(c.bytes), &bytes, &what, &at), true);
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(EscapingTest, MalformedCharacterEscapesAreRefusedWhereTheyBegin) {
  const char* const cases[] = {"x\\u202e",     "x\\u{}",   "x\\u{1234567}", "x\\u{d800}",
                               "x\\u{110000}", "x\\u{12",  "x\\u{zz}",      "x\\u",
                               "x\\u{-1}",     "x\\u{ 41}"};
  for (const char* text : cases) {
    std::string bytes, what;
    size_t at = 0;
    EXPECT_FALSE(tqcli::Unescape(text, &bytes, &what, &at)) << text;
    EXPECT_EQ(at, 1u) << text;
    EXPECT_NE(what.find("\\u"), std::string::npos) << text << ": " << what;
  }
}

// For a message whose parts were escaped already: what the rule escapes is
// escaped, and the backslashes of those escapes stay single.
TEST(EscapingTest, WithoutControlsEscapesWhatWasMissedAndKeepsBackslashes) {
  EXPECT_EQ(tqcli::WithoutControls("a\\x1b: \x1b[2J\n\xe2\x80\xae\xff"),
            "a\\x1b: \\x1b[2J\\n\\u{202e}\\xff");
}

}  // namespace
}  // namespace tqtest
