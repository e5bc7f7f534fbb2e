// The window and group helpers of the platform layer against plain loops,
// for every alignment of the bytes they read and for byte values on either
// side of each limit. The portable build runs the same tests on its
// fallbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GuardedBytes.h"
#include "port/Port.h"

namespace {

using tqindex::port::kByteGroup;
using tqindex::port::kByteWindow;

// Bit i set for each of the `count` bytes from `bytes` that `marked` marks.
template <typename Marked>
uint64_t PlainBits(const char* bytes, size_t count, Marked marked) {
  uint64_t bits = 0;
  for (size_t i = 0; i < count; ++i) {
    if (marked(static_cast<unsigned char>(bytes[i]))) bits |= uint64_t{1} << i;
  }
  return bits;
}

// Random bytes, rich in the values that the helpers look for and in those
// next to them, so that every window holds some of each.
std::vector<char> TestBytes(size_t count) {
  static const unsigned char kNear[] = {0x00, 0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x1F, 0x20,
                                        0x21, 0x5E, 0x5F, 0x60, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
  std::mt19937 random(20240601);
  std::vector<char> bytes(count);
  for (char& byte : bytes) {
    const unsigned pick = random() % 4;
    byte = static_cast<char>(pick == 0 ? random() % 256 : kNear[random() % sizeof kNear]);
  }
  return bytes;
}

// Every start within a stretch of three windows: each alignment, several
// times over with different bytes.
constexpr size_t kStarts = 3 * kByteWindow;

const unsigned char kLimits[] = {0x00, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x7F, 0x80, 0xFE, 0xFF};

TEST(PortTest, WindowHelpersGiveThePlainLoopsMasks) {
  const std::vector<char> bytes = TestBytes(kStarts + kByteWindow);
  for (size_t start = 0; start < kStarts; ++start) {
    const char* window = bytes.data() + start;
    for (unsigned char limit : kLimits) {
      SCOPED_TRACE("start " + std::to_string(start) + ", limit " + std::to_string(limit));
      const uint64_t atMost =
          PlainBits(window, kByteWindow, [limit](unsigned char b) { return b <= limit; });
      ASSERT_EQ(tqindex::port::BytesAtMost(window, limit), atMost);
      ASSERT_EQ(tqindex::port::AnyByteAtMost(window, limit), atMost != 0);
      // The limits serve as the values compared for equality too.
      const uint64_t equal =
          PlainBits(window, kByteWindow, [limit](unsigned char b) { return b == limit; });
      ASSERT_EQ(tqindex::port::BytesEqual(window, static_cast<char>(limit)), equal);
      const tqindex::port::WindowMarks marks =
          tqindex::port::MarkWindow(window, limit, static_cast<char>(limit));
      ASSERT_EQ(marks.atMost, atMost);
      ASSERT_EQ(marks.equal, equal);
    }
  }
}

TEST(PortTest, AWindowWithoutLowBytesHasNoMark) {
  const std::string window(kByteWindow, 'x');
  EXPECT_EQ(tqindex::port::BytesAtMost(window.data(), 'w'), 0u);
  EXPECT_FALSE(tqindex::port::AnyByteAtMost(window.data(), 'w'));
  EXPECT_EQ(tqindex::port::BytesAtMost(window.data(), 'x'), ~uint64_t{0});
}

TEST(PortTest, GroupHelpersGiveThePlainLoopsMasks) {
  const std::vector<char> bytes = TestBytes(kStarts + kByteGroup);
  for (size_t start = 0; start < kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const char* group = bytes.data() + start;
    ASSERT_EQ(tqindex::port::LineFeedOrZeroBits(group),
              PlainBits(group, kByteGroup, [](unsigned char b) { return b == '\n' || b == 0; }));
    ASSERT_EQ(tqindex::port::LineBreakOrZeroBits(group),
              PlainBits(group, kByteGroup,
                        [](unsigned char b) { return b == '\n' || b == '\r' || b == 0; }));
  }
}

// The marks of LF and of zero bytes, of bytes at most a limit or equal to
// a value, the marks of two groups together and the lower byte of two
// groups against plain loops.
TEST(PortTest, LoadedGroupHelpersGiveThePlainLoopsResults) {
  using tqindex::port::LoadGroup;
  using tqindex::port::MarkedBits;
  const std::vector<char> bytes = TestBytes(kStarts + 2 * kByteGroup);
  for (size_t start = 0; start < kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const char* first = bytes.data() + start;
    const char* second = first + kByteGroup;
    ASSERT_EQ(MarkedBits(tqindex::port::MarkLineFeeds(LoadGroup(first))),
              PlainBits(first, kByteGroup, [](unsigned char b) { return b == '\n'; }));
    ASSERT_EQ(MarkedBits(tqindex::port::MarkZeros(LoadGroup(first))),
              PlainBits(first, kByteGroup, [](unsigned char b) { return b == 0; }));
    for (unsigned char limit : kLimits) {
      ASSERT_EQ(MarkedBits(tqindex::port::MarkBytesAtMost(LoadGroup(first), limit)),
                PlainBits(first, kByteGroup, [limit](unsigned char b) { return b <= limit; }));
      ASSERT_EQ(
          MarkedBits(tqindex::port::MarkBytesEqual(LoadGroup(first), static_cast<char>(limit))),
          PlainBits(first, kByteGroup, [limit](unsigned char b) { return b == limit; }));
    }
    ASSERT_EQ(MarkedBits(tqindex::port::EitherMarked(
                  tqindex::port::MarkLineFeedsAndZeros(LoadGroup(first)),
                  tqindex::port::MarkLineFeedsAndZeros(LoadGroup(second)))),
              tqindex::port::LineFeedOrZeroBits(first) | tqindex::port::LineFeedOrZeroBits(second));
    const tqindex::port::ByteGroup lowest =
        tqindex::port::LowerBytes(LoadGroup(first), LoadGroup(second));
    for (size_t i = 0; i < kByteGroup; ++i) {
      const char lower =
          static_cast<unsigned char>(second[i]) < static_cast<unsigned char>(first[i]) ? second[i]
                                                                                       : first[i];
      ASSERT_EQ(MarkedBits(tqindex::port::MarkBytesEqual(lowest, lower)) >> i & 1U, 1U) << i;
    }
  }
}

// The last byte searched for lies at every place of texts of every length
// up to a few windows, and the text ends where reading further faults.
TEST(PortTest, FindLastByteFindsTheLastAndReadsNothingPastTheText) {
  constexpr size_t kLongest = 3 * kByteWindow;
  for (size_t count = 0; count <= kLongest; ++count) {
    tqtest::GuardedBytes guarded(count + 1);  // at least one byte, for the empty text
    char* text = static_cast<char*>(guarded.data()) + 1;
    for (size_t at = 0; at <= count; ++at) {
      std::memset(text, 'a', count);
      if (at < count) {
        text[at] = '/';
        if (at > 0) text[at / 2] = '/';  // an earlier one that must not be taken
      }
      const char* expected = at < count ? text + at : nullptr;
      ASSERT_EQ(tqindex::port::FindLastByte(text, '/', count), expected)
          << "count " << count << ", at " << at;
    }
  }
}

}  // namespace
