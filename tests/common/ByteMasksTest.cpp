// The eight-bytes-at-a-time helpers against plain loops over the same bytes:
// every byte value at every place of a word, every set of marked places,
// and the searches at every alignment and length up to a few groups, their
// texts ending where reading further faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GuardedBytes.h"
#include "common/ByteMasks.h"

namespace {

using tqindex::LoadWord;

// The word whose bytes in memory order are `bytes`.
uint64_t WordOf(const unsigned char (&bytes)[8]) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The marks word with the high bit of each byte i where `marked[i]`.
template <typename Marked>
uint64_t PlainMarks(const unsigned char (&bytes)[8], Marked marked) {
  unsigned char marks[8] = {};
  for (size_t i = 0; i < 8; ++i) marks[i] = marked(bytes[i]) ? 0x80 : 0;
  return WordOf(marks);
}

// Each byte value at each place of a word, beside neighbours that are low,
// high and random, so that a carry between bytes would show.
template <typename Check>
void ForEveryByteAtEveryPlace(Check check) {
  std::mt19937 random(7);
  for (int neighbours = 0; neighbours < 4; ++neighbours) {
    for (size_t place = 0; place < 8; ++place) {
      for (unsigned value = 0; value < 256; ++value) {
        unsigned char bytes[8];
        for (unsigned char& byte : bytes) {
          byte = static_cast<unsigned char>(neighbours == 0   ? 0x00
                                            : neighbours == 1 ? 0xFF
                                                              : random() % 256);
        }
        bytes[place] = static_cast<unsigned char>(value);
        check(bytes);
      }
    }
  }
}

TEST(ByteMasksTest, WordTestsMarkExactlyTheBytesThatPass) {
  ForEveryByteAtEveryPlace([](const unsigned char(&bytes)[8]) {
    const uint64_t word = WordOf(bytes);
    for (unsigned limit = 1; limit <= 128; ++limit) {
      ASSERT_EQ(tqindex::BytesBelow(word, limit),
                PlainMarks(bytes, [limit](unsigned char b) { return b < limit; }))
          << "limit " << limit;
    }
    ASSERT_EQ(tqindex::ZeroBytes(word), PlainMarks(bytes, [](unsigned char b) { return b == 0; }));
    for (unsigned char value : {'\n', '\r', '_', ' ', '\x80', '\xFF'}) {
      ASSERT_EQ(tqindex::BytesEqualTo(word, value),
                PlainMarks(bytes, [value](unsigned char b) { return b == value; }));
    }
    ASSERT_EQ(tqindex::NonDigitBytes(word),
              PlainMarks(bytes, [](unsigned char b) { return b < '0' || b > '9'; }));
    ASSERT_EQ(tqindex::detail::LineFeedOrZeroMarks(word),
              PlainMarks(bytes, [](unsigned char b) { return b == '\n' || b == 0; }));
    ASSERT_EQ(tqindex::detail::LineBreakOrZeroMarks(word),
              PlainMarks(bytes, [](unsigned char b) { return b == '\n' || b == '\r' || b == 0; }));
  });
}

// Each byte value at each place among digits, the lowest, the highest and
// random ones, where a carry from a neighbour would show.
TEST(ByteMasksTest, AllDigitsTellsEightDigitsFromAnyOtherByteAmongThem) {
  std::mt19937 random(11);
  for (int neighbours = 0; neighbours < 3; ++neighbours) {
    for (size_t place = 0; place < 8; ++place) {
      for (unsigned value = 0; value < 256; ++value) {
        unsigned char bytes[8];
        for (unsigned char& byte : bytes) {
          byte = static_cast<unsigned char>(neighbours == 0   ? '0'
                                            : neighbours == 1 ? '9'
                                                              : '0' + random() % 10);
        }
        bytes[place] = static_cast<unsigned char>(value);
        ASSERT_EQ(tqindex::AllDigits(WordOf(bytes)), value >= '0' && value <= '9')
            << "place " << place << ", value " << value;
      }
    }
  }
}

// Every set of marked places: the first in memory order, the marks from a
// place on, and the marks without the first, as the places say.
TEST(ByteMasksTest, MarkedPlacesAreTakenInMemoryOrder) {
  for (unsigned set = 1; set < 256; ++set) {
    unsigned char bytes[8];
    for (size_t i = 0; i < 8; ++i) bytes[i] = (set >> i) & 1 ? 0x80 : 0;
    const uint64_t marks = WordOf(bytes);
    const size_t first = static_cast<size_t>(__builtin_ctz(set));
    ASSERT_EQ(tqindex::FirstMarkedByte(marks), first) << "set " << set;
    unsigned char rest[8];
    std::memcpy(rest, bytes, sizeof rest);
    rest[first] = 0;
    ASSERT_EQ(tqindex::WithoutFirstMark(marks), WordOf(rest)) << "set " << set;
    for (size_t count = 0; count < 8; ++count) {
      unsigned char from[8];
      for (size_t i = 0; i < 8; ++i) from[i] = i < count ? 0 : bytes[i];
      ASSERT_EQ(tqindex::MarksFromByte(marks, count), WordOf(from))
          << "set " << set << ", count " << count;
    }
  }
}

TEST(ByteMasksTest, EightDigitsValueReadsTheDigitsFirstInMemoryFirst) {
  std::vector<std::string> texts = {"00000000", "99999999", "00000001", "10000000",
                                    "12345678", "87654321", "09090909"};
  std::mt19937 random(11);
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    for (int d = 0; d < 8; ++d) text += static_cast<char>('0' + random() % 10);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(tqindex::EightDigitsValue(LoadWord(text.data())),
              std::strtoull(text.c_str(), nullptr, 10))
        << text;
  }
}

// The first byte found by a plain loop, or count.
size_t PlainFind(const char* bytes, size_t count, bool lineBreaks) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n' || bytes[i] == '\0' || (lineBreaks && bytes[i] == '\r')) return i;
  }
  return count;
}

// Texts of every length up to a few groups, ending at a faulting page, with
// the byte sought at every place and a decoy of the other search beside it;
// every alignment comes about as the text's start moves with its length.
TEST(ByteMasksTest, SearchesFindTheFirstByteAndReadNothingPastTheText) {
  constexpr size_t kLongest = 5 * tqindex::port::kByteGroup;
  for (char sought : {'\n', '\0', '\r'}) {
    for (size_t count = 0; count <= kLongest; ++count) {
      tqtest::GuardedBytes guarded(count + 1);
      char* text = static_cast<char*>(guarded.data()) + 1;
      for (size_t at = 0; at <= count; ++at) {
        std::memset(text, 'a', count);
        if (count > 0) text[at == 0 ? count - 1 : at - 1] = '\t';  // below LF, found by neither
        if (at < count) text[at] = sought;
        if (at + 1 < count) text[at + 1] = sought == '\r' ? '\n' : '\r';
        SCOPED_TRACE("byte " + std::to_string(sought) + ", count " + std::to_string(count) +
                     ", at " + std::to_string(at));
        ASSERT_EQ(tqindex::FindLineFeedOrZero(text, count), PlainFind(text, count, false));
        ASSERT_EQ(tqindex::FindLineBreakOrZero(text, count), PlainFind(text, count, true));
      }
    }
  }
}

TEST(ByteMasksTest, LineWindowMarksEveryLineFeedAndTellsAZeroByte) {
  if (!tqindex::port::kFastByteGroup) GTEST_SKIP() << "only for the vector groups";
  std::mt19937 random(3);
  std::vector<char> bytes(4 * tqindex::kLineWindow);
  for (char& byte : bytes) {
    const unsigned pick = random() % 8;
    byte = pick == 0 ? '\n' : pick == 1 ? '\r' : static_cast<char>(random() % 255 + 1);
  }
  // Zero bytes, far apart, so that most windows hold none and some one, at
  // every place of a group.
  for (size_t i = 37; i < bytes.size(); i += 97) bytes[i] = '\0';
  for (size_t start = 0; start + tqindex::kLineWindow <= bytes.size(); ++start) {
    uint64_t lineFeeds = 0;
    bool anyZero = false;
    for (size_t i = 0; i < tqindex::kLineWindow; ++i) {
      const char b = bytes[start + i];
      if (b == '\n') lineFeeds |= uint64_t{1} << i;
      anyZero = anyZero || b == '\0';
    }
    const tqindex::LineWindowMarks marks = tqindex::MarkLineWindow(bytes.data() + start);
    ASSERT_EQ(marks.lineFeeds, lineFeeds) << "start " << start;
    ASSERT_EQ(marks.anyZero, anyZero) << "start " << start;
  }
}

}  // namespace
