// ConvertUnicodeToUtf8: encodings, replacements and the bounds of the target.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TqUnicode.h"
#include "Utf8Oracle.h"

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

// UTF-8 of one unit, invalid ones as U+FFFD, for the long texts below.
std::string Utf8Of(long long unit) {
  const bool scalar = unit >= 0 && unit <= 0x10FFFF && !(unit >= 0xD800 && unit <= 0xDFFF);
  return tqtest::Utf8Of(scalar ? static_cast<char32_t>(unit) : 0xFFFD);
}

// Texts long enough for the converter's bulk paths: runs of ASCII, and
// characters of every length mixed one by one, invalid units among them.
// At every targetSize the output is the longest run of whole characters
// that fits, then the zero byte, and no other byte of the target changes.
TEST(HostUnicodeTest, LongTextsAtEveryTargetSize) {
  const long long kinds[] = {'a',    0x7F,     0x80,    0xE9,    0x7FF,    0x800,
                             0x4E2D, 0xFFFF,   0x10000, 0x1F600, 0x10FFFF, 0xD800,
                             0xDFFF, 0x110000, -1,      ' ',     '\n'};
  std::vector<std::vector<long long>> texts(7);
  for (int i = 0; i < 150; ++i) texts[0].push_back('a' + i % 26);
  for (int i = 0; i < 150; ++i) texts[1].push_back(kinds[(i * 7) % 17]);
  for (int i = 0; i < 200; ++i) texts[2].push_back(i % 40 < 20 ? 'a' + i % 26 : kinds[i % 17]);
  // Two-byte letters parted by spaces, and ASCII with an accented letter now
  // and then around a long run of ASCII: the encoder's other ways through.
  for (int i = 0; i < 150; ++i) texts[3].push_back(i % 6 == 5 ? ' ' : 0x430 + i % 32);
  for (int i = 0; i < 300; ++i)
    texts[4].push_back((i < 100 || i >= 200) && i % 13 == 0 ? 0xE0 + i % 32 : 'a' + i % 26);
  // Ideographs parted by spaces, with accented letters and surrogates among
  // them but nothing beyond U+FFFF; and letters of all four lengths in a
  // random order, as a text in several scripts has them.
  for (int i = 0; i < 200; ++i) {
    long long unit = 0x4E00 + (i * 0x9E5) % 0x5000;
    if (i % 9 == 4) unit = 0xE0 + i % 32;
    if (i % 31 == 7) unit = 0xD800 + (i * 0x35) % 0x800;
    if (i % 47 == 11) unit = i % 2 == 0 ? 0x800 : 0xFFFF;
    texts[5].push_back(i % 7 == 6 ? ' ' : unit);
  }
  const long long scripts[] = {'q', 0xE9, 0x4E2D, 0x1F600};
  uint32_t random = 1;
  for (int i = 0; i < 200; ++i) {
    random = random * 1103515245 + 12345;
    texts[6].push_back(scripts[(random >> 16) % 4] + (random >> 20) % 16);
  }
  for (size_t t = 0; t < texts.size(); ++t) {
    SCOPED_TRACE("text " + std::to_string(t));
    std::vector<wchar_t> source;
    std::vector<std::string> forms;
    for (long long unit : texts[t]) {
      source.push_back(static_cast<wchar_t>(unit));
      forms.push_back(Utf8Of(unit));
    }
    source.push_back(0);
    std::string whole;
    for (const std::string& form : forms) whole += form;
    // Up to room for the longest form of every unit, where nothing is
    // checked any more as it is written.
    const int largest = static_cast<int>(4 * texts[t].size()) + 8;
    for (int targetSize = 0; targetSize <= largest; ++targetSize) {
      std::string expected;
      for (const std::string& form : forms) {
        if (expected.size() + form.size() + 1 > static_cast<size_t>(targetSize)) break;
        expected += form;
      }
      std::vector<char> target(static_cast<size_t>(largest) + 64, '#');
      const int result = ConvertUnicodeToUtf8(source.data(), target.data(), targetSize);
      if (targetSize == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::string(target.begin(), target.end()), std::string(target.size(), '#'));
        continue;
      }
      ASSERT_EQ(result, static_cast<int>(expected.size())) << "targetSize " << targetSize;
      ASSERT_EQ(std::string(target.data(), expected.size() + 1), expected + '\0')
          << "targetSize " << targetSize;
      ASSERT_EQ(std::string(target.begin() + static_cast<long>(expected.size()) + 1, target.end()),
                std::string(target.size() - expected.size() - 1, '#'))
          << "targetSize " << targetSize;
    }
  }
}

}  // namespace
