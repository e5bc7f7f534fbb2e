// The characters that plain and JSON output escape, range by range: the
// first and last code point of every range come out escaped, in the form
// of each output, and read back; the code points just outside each range
// stand as they are.
#include <gtest/gtest.h>

#include <cstdio>

#include "Utf8Oracle.h"
#include "output/DumpFormat.h"
#include "output/Escaping.h"
#include "output/JsonText.h"

namespace tqtest {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The ranges as the Unicode data files list them, and the rule's own
// additions, written out apart from the table the tool is built with; some
// overlap or touch, where the table has them merged.
const Range kEscapedRanges[] = {
    // The controls, and the characters that some readers take for line ends.
    {0x0000, 0x001F},
    {0x007F, 0x007F},
    {0x0080, 0x009F},
    {0x2028, 0x2029},
    // Fillers that show as nothing, though not ignorable by every version.
    {0x00AD, 0x00AD},
    {0x3164, 0x3164},
    // Default_Ignorable_Code_Point (DerivedCoreProperties.txt).
    {0x00AD, 0x00AD},
    {0x034F, 0x034F},
    {0x061C, 0x061C},
    {0x115F, 0x1160},
    {0x17B4, 0x17B5},
    {0x180B, 0x180D},
    {0x180E, 0x180E},
    {0x180F, 0x180F},
    {0x200B, 0x200F},
    {0x202A, 0x202E},
    {0x2060, 0x2064},
    {0x2065, 0x2065},
    {0x2066, 0x206F},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFF8},
    {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},
    {0xE0000, 0xE0000},
    {0xE0001, 0xE0001},
    {0xE0002, 0xE001F},
    {0xE0020, 0xE007F},
    {0xE0080, 0xE00FF},
    {0xE0100, 0xE01EF},
    {0xE01F0, 0xE0FFF},
    // Bidi_Control (PropList.txt).
    {0x061C, 0x061C},
    {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x2066, 0x2069},
};

// Text around a character: long enough before it to be judged a group of
// bytes at a time, so that the character ends a group's run, and so short
// after it that the last group holds the character too.
const std::string kBefore(21, 'a');
const std::string kAfter = "bc";

bool InSomeRange(char32_t codePoint) {
  for (const Range& range : kEscapedRanges)
    if (codePoint >= range.first && codePoint <= range.last) return true;
  return false;
}

std::string Hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// What plain output shows for the character: a control byte by its letter
// or in hex, each byte of a C1 control in hex, any other as \u{...}.
std::string PlainEscape(char32_t codePoint) {
  switch (codePoint) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    default:
      break;
  }
  if (codePoint < 0x80) return Hex("\\x%02x", codePoint);
  if (codePoint < 0xA0) return "\\xc2" + Hex("\\x%02x", codePoint);
  return Hex("\\u{%04x}", codePoint);
}

// What a JSON string holds for it: a short escape, \u00hh, or \uhhhh (a
// pair of them above U+FFFF).
std::string JsonEscape(char32_t codePoint) {
  const char* const shortEscapes[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
  if (codePoint >= '\b' && codePoint <= '\r' && shortEscapes[codePoint - '\b'] != nullptr)
    return shortEscapes[codePoint - '\b'];
  if (codePoint < 0x10000) return Hex("\\u%04x", codePoint);
  const char32_t offset = codePoint - 0x10000;
  return Hex("\\u%04x", 0xD800 + (offset >> 10)) + Hex("\\u%04x", 0xDC00 + (offset & 0x3FF));
}

std::string JsonOf(const std::string& bytes) {
  std::string json;
  tqcli::AppendJsonString(bytes, &json);
  return json;
}

// The value of a dump --json line holding `bytes`, read back as load reads it.
std::string ReadBackFromJson(const std::string& bytes) {
  std::string line = "{\"key\":\"k\",\"value\":" + JsonOf(bytes) + "}";
  tqcli::DumpedRecord record;
  std::string error;
  EXPECT_TRUE(tqcli::ParseJsonRecord(line, &record, &error)) << line << ": " << error;
  return record.value;
}

std::string ReadBackFromPlain(const std::string& text) {
  std::string bytes, what;
  size_t at = 0;
  EXPECT_TRUE(tqcli::Unescape(text, &bytes, &what, &at)) << text << ": " << what;
  return bytes;
}

TEST(EscapedCodePointsTest, FirstAndLastOfEveryRangeAreEscapedAndReadBack) {
  for (const Range& range : kEscapedRanges) {
    for (const char32_t codePoint : {range.first, range.last}) {
      SCOPED_TRACE(Hex("U+%04X", codePoint));
      const std::string text = kBefore + Utf8Of(codePoint) + kAfter;
      EXPECT_TRUE(tqcli::IsEscapedCodePoint(codePoint));
      EXPECT_EQ(tqcli::Escaped(text), kBefore + PlainEscape(codePoint) + kAfter);
      EXPECT_EQ(JsonOf(text), "\"" + kBefore + JsonEscape(codePoint) + kAfter + "\"");
      EXPECT_EQ(ReadBackFromPlain(tqcli::Escaped(text)), text);
      EXPECT_EQ(ReadBackFromJson(text), text);
    }
  }
}

TEST(EscapedCodePointsTest, CodePointsBesideEveryRangeStandAsTheyAre) {
  for (const Range& range : kEscapedRanges) {
    for (const char32_t codePoint : {range.first - 1, range.last + 1}) {
      if (range.first == 0 || InSomeRange(codePoint)) continue;
      SCOPED_TRACE(Hex("U+%04X", codePoint));
      const std::string text = kBefore + Utf8Of(codePoint) + kAfter;
      EXPECT_FALSE(tqcli::IsEscapedCodePoint(codePoint));
      EXPECT_EQ(tqcli::Escaped(text), text);
      EXPECT_EQ(JsonOf(text), "\"" + text + "\"");
    }
  }
}

}  // namespace
}  // namespace tqtest
