// The tool's judgements of sixteen bytes at once against plain loops, at
// every alignment, with the bytes on either side of each limit; the
// portable build runs them on the platform layer's fallbacks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "output/TextGroups.h"

namespace tqtest {
namespace {

using tqcli::kByteGroup;

template <typename Marked>
unsigned PlainBits(const char* bytes, Marked marked) {
  unsigned bits = 0;
  for (size_t i = 0; i < kByteGroup; ++i)
    if (marked(static_cast<unsigned char>(bytes[i]))) bits |= 1u << i;
  return bits;
}

// Random bytes, most of them next to a limit of the rules.
std::vector<char> TestBytes(size_t count) {
  static const unsigned char kNear[] = {0x00, '\t', '\n', 0x1F, 0x20, 0x21, '"',  '\\',
                                        'a',  0x7E, 0x7F, 0x80, 0xC2, 0xE2, 0xBF, 0xFF};
  std::mt19937 random(20270105);
  std::vector<char> bytes(count);
  for (char& byte : bytes) {
    const unsigned pick = random() % 4;
    byte = static_cast<char>(pick == 0 ? random() % 256 : kNear[random() % sizeof kNear]);
  }
  return bytes;
}

TEST(TextGroupsTest, StopBitsAreThoseOfThePlainRules) {
  const std::vector<char> bytes = TestBytes(64 * kByteGroup);
  for (size_t start = 0; start + kByteGroup <= bytes.size(); ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const char* group = bytes.data() + start;
    unsigned high = 0;
    ASSERT_EQ(tqcli::JsonStopBits(group, &high),
              PlainBits(group, [](unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }));
    ASSERT_EQ(high, PlainBits(group, [](unsigned char b) { return b >= 0x80; }));
    ASSERT_EQ(tqcli::HighByteBits(group), high);
    ASSERT_EQ(tqcli::PlainOutputStopBits(group),
              PlainBits(group, [](unsigned char b) { return b < 0x20 || b == '\\' || b >= 0x7F; }));
    ASSERT_EQ(tqcli::JsonOutputStopBits(group), PlainBits(group, [](unsigned char b) {
                return b < 0x20 || b == '"' || b == '\\' || b >= 0x7F;
              }));
    ASSERT_EQ(tqcli::PlainInputStopBits(group), PlainBits(group, [](unsigned char b) {
                return b == '\t' || b == '\n' || b == '\\';
              }));
  }
}

}  // namespace
}  // namespace tqtest
