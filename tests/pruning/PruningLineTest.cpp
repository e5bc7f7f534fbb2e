// The word splitter and number reader of pruning lines against sscanf's
// "%s %s" and "%lld" in the C locale, which they replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "port/Port.h"
#include "pruning/PruningLine.h"

namespace {

struct LineResult {
  int words = 0;
  std::string first;
  std::string second;
  bool hasNumber = false;  // the first word has "_" and a number follows it
  long long id = 0;
};

bool operator==(const LineResult& a, const LineResult& b) {
  return a.words == b.words && a.first == b.first && a.second == b.second &&
         a.hasNumber == b.hasNumber && a.id == b.id;
}

std::ostream& operator<<(std::ostream& out, const LineResult& r) {
  return out << r.words << " words, \"" << r.first << "\" (" << r.first.size() << "), \""
             << r.second << "\" (" << r.second.size() << "), number " << r.hasNumber << " " << r.id;
}

// A line read the way sscanf would read it.
LineResult WithSscanf(const char* text) {
  const size_t room = std::strlen(text) + 1;
  std::vector<char> first(room, '\0'), second(room, '\0');
  LineResult r;
  r.words = std::sscanf(text, "%s %s", first.data(), second.data());
  if (r.words == EOF) r.words = 0;
  if (r.words >= 1) r.first = first.data();
  if (r.words == 2) r.second = second.data();
  if (r.words == 2) {
    const char* underscore = std::strrchr(first.data(), '_');
    if (underscore != nullptr) r.hasNumber = std::sscanf(underscore + 1, "%lld", &r.id) == 1;
  }
  return r;
}

// The same line through the splitter and ParseDecimal. The number is read
// straight out of the line, where the word is not zero-terminated.
LineResult WithSplitter(const char* text) {
  // The piece lies in a zero-filled buffer of fgets' size, as parse reads it.
  const size_t length = std::strlen(text);
  std::vector<char> piece(std::max<size_t>(length + 1, 1024), '\0');
  std::memcpy(piece.data(), text, length);
  text = piece.data();
  tqindex::Word first, second;
  LineResult r;
  r.words = tqindex::SplitFirstTwoWords(text, length, &first, &second);
  if (r.words >= 1) r.first.assign(first.begin, first.length);
  if (r.words == 2) r.second.assign(second.begin, second.length);
  if (r.words == 2) {
    const size_t underscore = r.first.rfind('_');
    if (underscore != std::string::npos) {
      long long id = 0;
      r.hasNumber =
          tqindex::ParseDecimal(first.begin + underscore + 1, first.begin + first.length, &id);
      r.id = id;
    }
  }
  return r;
}

// The same line as a piece that ends with its LF, followed by more bytes
// (separators, a zero byte and "_" among them, which must not count),
// through the one-window judge; false where the judge does not take it.
bool WithWindow(const std::string& line, LineResult* r) {
  const std::string bytes = line + "\n" + std::string("\t \0_\n", 5) + std::string(64, 'Z');
  tqindex::WindowLine judged;
  if (!tqindex::JudgeWindowLine(bytes.data(), &judged)) return false;
  EXPECT_EQ(judged.length, line.size() + 1);
  r->words = judged.words;
  if (r->words >= 1) r->first.assign(judged.first.begin, judged.first.length);
  if (r->words == 2) r->second.assign(judged.second.begin, judged.second.length);
  if (r->words == 2 && judged.lastUnderscore != nullptr) {
    EXPECT_EQ(judged.lastUnderscore, judged.first.begin + r->first.rfind('_'));
    long long id = 0;
    r->hasNumber = tqindex::ParseDecimal(judged.lastUnderscore + 1,
                                         judged.first.begin + judged.first.length, &id);
    r->id = id;
  }
  return true;
}

std::vector<std::string> AwkwardLines() {
  std::vector<std::string> lines = {
      "",
      "A_1 x",
      "   \t A_1 x",
      " \t\n\v\f\r",
      "A_1 x\r\n",
      "A_1\r\nx\r\n",
      "A_1 x y z",
      "A_1",
      "  A_1  ",
      "AB x",
      "_ x",
      "__ x",
      "A_7_19 x",
      std::string("A_1 \0x", 6),
      std::string("A_1 x\0y z", 9),
      std::string("\0A_1 x", 6),
      "A_1 ",
      " A_1",
      "A_1\x01x",
      std::string("A_1\0x", 5),
      "A_1 x\x01y",
      "A\x01_1 x",
      "A_1 \x01",
      "A_1\x85x y",
      "A_1\xA0x y",
      "\x85 \xA0",
      "A_1 \x85\xA0",
      "A_1\x1c"
      "x\x1f"
      "y\x7f \xff",
      "A_1 " + std::string(1018, 'x'),
      "A_1 " + std::string(1019, 'x'),
      "A_1 " + std::string(1020, 'x'),
      std::string(1022, ' ') + "A",
      "_" + std::string(1021, '9') + " x",
      std::string(1023, 'w'),
      std::string(1024, 'w'),
  };
  for (char space : {' ', '\t', '\n', '\v', '\f', '\r'}) {
    const std::string s(1, space);
    lines.push_back(s + "A_1" + s + s + "x" + s + "y" + s);
  }
  // The number after the last "_": signs, non-digits and the 64-bit limits.
  for (const char* tail : {"42",
                           "007",
                           "12345678",
                           "123456789",
                           "1234567x9",
                           "12345678x",
                           "-3",
                           "+3",
                           "",
                           "x",
                           "+",
                           "-",
                           "+-3",
                           "-+3",
                           "--3",
                           "1.5",
                           "0x1F",
                           "12B",
                           "0",
                           "-0",
                           "+0",
                           "9223372036854775807",
                           "9223372036854775808",
                           "-9223372036854775808",
                           "-9223372036854775809",
                           "18446744073709551615",
                           "18446744073709551616",
                           "99999999999999999999999999999999999999",
                           "-99999999999999999999999999999999999999",
                           "0000000000000000000000000000000000000042",
                           "3\x85",
                           "3\xA0",
                           "\xA0"
                           "3",
                           "-\xA0"
                           "3"}) {
    lines.push_back(std::string("A_") + tail + " x");
  }
  // Lines that end at the last bytes of one window of 64, and after it.
  lines.push_back("A_5 " + std::string(58, 'x'));
  lines.push_back("A_5 " + std::string(59, 'x'));
  lines.push_back("A_5 " + std::string(60, 'x'));
  lines.push_back(std::string(59, 'x') + "_5 y");
  lines.push_back("A_1 x" + std::string(57, ' ') + "y");
  lines.push_back("A_" + std::string(1000, '7') + " x");
  lines.push_back("A_-" + std::string(1000, '0') + "5 x");
  return lines;
}

TEST(PruningLineTest, SplitterAndNumberReaderAgreeWithSscanfInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  for (const std::string& line : AwkwardLines()) {
    SCOPED_TRACE(testing::PrintToString(line.substr(0, 60)) + " (" + std::to_string(line.size()) +
                 " bytes)");
    EXPECT_EQ(WithSplitter(line.c_str()), WithSscanf(line.c_str()));
    // As the last bytes of a piece, whole, zero bytes included: a line that
    // fits a window with its LF is judged there where the platform can.
    if (line.find('\n') != std::string::npos) continue;
    LineResult judged;
    const bool fits = line.size() < tqindex::port::kByteWindow;
    EXPECT_EQ(WithWindow(line, &judged), fits && tqindex::port::kFastByteWindow);
    if (fits && tqindex::port::kFastByteWindow) {
      EXPECT_EQ(judged, WithSscanf(line.c_str()));
    }
  }
}

// The number reader stops at `end` even where the bytes go on with digits.
TEST(PruningLineTest, NumberEndsAtTheEndOfTheWord) {
  const char text[] = "-1234";
  long long id = 0;
  EXPECT_TRUE(tqindex::ParseDecimal(text, text + 3, &id));
  EXPECT_EQ(id, -12);
  id = 77;
  EXPECT_FALSE(tqindex::ParseDecimal(text, text + 1, &id));
  EXPECT_EQ(id, 77);
  EXPECT_FALSE(tqindex::ParseDecimal(text, text, &id));
  EXPECT_EQ(id, 77);
}

}  // namespace
