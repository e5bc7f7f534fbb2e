// ConvertUnicodeToUtf8: encodings, replacements and the bounds of the target.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TqUnicode.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct Case {
  std::vector<long long> units;  // without the terminating zero
  int targetSize;
  std::string written;  // the bytes before the zero byte
};

std::string Describe(const Case& row) {
  std::string text = "units";
  char unit[16];
  for (long long u : row.units) {
    snprintf(unit, sizeof unit, " %llX", u);
    text += unit;
  }
  return text + ", targetSize " + std::to_string(row.targetSize);
}

// Converts into a guarded area and checks that exactly `written` and a zero
// byte come out, and that nothing at or beyond targetSize is touched.
void ExpectConversion(const Case& row) {
  SCOPED_TRACE(Describe(row));
  std::vector<wchar_t> source;
  for (long long u : row.units) source.push_back(static_cast<wchar_t>(u));
  source.push_back(0);
  char target[64];
  memset(target, '#', sizeof target);
  const int result = ConvertUnicodeToUtf8(source.data(), target, row.targetSize);
  EXPECT_EQ(result, static_cast<int>(row.written.size()));
  const size_t bound = row.targetSize > 0 ? static_cast<size_t>(row.targetSize) : 0;
  if (bound > 0) {
    ASSERT_LT(row.written.size(), bound);
    EXPECT_EQ(std::string(target, row.written.size() + 1), row.written + '\0');
  }
  EXPECT_EQ(std::string(target + bound, sizeof target - bound),
            std::string(sizeof target - bound, '#'));
}

TEST(HostUnicodeTest, ValidCodePointsBecomeUtf8) {
  const Case cases[] = {
      {{}, 8, ""},
      {{0x41, 0x7F}, 8, "A\x7F"},
      {{0x80, 0x7FF}, 8, "\xC2\x80\xDF\xBF"},
      {{0x800, 0x20AC, 0xFFFF}, 16, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
      {{0xD7FF, 0xE000}, 8, "\xED\x9F\xBF\xEE\x80\x80"},
      {{0x10000, 0x1F600, 0x10FFFF}, 16, "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
  };
  for (const Case& row : cases) ExpectConversion(row);
}

TEST(HostUnicodeTest, SurrogatesAndValuesOutsideUnicodeBecomeReplacementCharacters) {
  const Case cases[] = {
      {{0xD800}, 8, kReplacement},
      {{0xDBFF, 0xDC00}, 8, kReplacement + kReplacement},
      {{'a', 0xDFFF, 'b'}, 8, "a" + kReplacement + "b"},
      {{0x110000}, 8, kReplacement},
      {{INT_MAX}, 8, kReplacement},
      {{-1}, 8, kReplacement},
      {{INT_MIN}, 8, kReplacement},
  };
  for (const Case& row : cases) ExpectConversion(row);
}

TEST(HostUnicodeTest, OutputStaysWithinTargetSizeAndEndsAfterAWholeCharacter) {
  const Case cases[] = {
      {{'a'}, 0, ""},
      {{'a'}, -1, ""},
      {{'a'}, INT_MIN, ""},
      {{'a'}, 1, ""},
      {{'a', 'b'}, 2, "a"},
      {{0xE9}, 2, ""},
      {{0xE9}, 3, "\xC3\xA9"},
      {{'a', 0x20AC}, 4, "a"},
      {{0x20AC}, 4, "\xE2\x82\xAC"},
      {{0x1F600}, 4, ""},
      {{0x1F600, 'z'}, 5, "\xF0\x9F\x98\x80"},
      {{0xD800, 'z'}, 3, ""},
      {{0xD800, 'z'}, 4, kReplacement},
  };
  for (const Case& row : cases) ExpectConversion(row);
}

}  // namespace
