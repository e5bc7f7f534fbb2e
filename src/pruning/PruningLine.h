// Splitting a pruning file line into its words and reading its id. A
// window is the 64 bytes from a line's first byte on, compared at once into
// 64-bit masks with one bit per byte; a piece is what one fgets of at most
// 1023 bytes reads of a line (see PruningReading.cpp).
#ifndef TQINDEX_PRUNINGLINE_H
#define TQINDEX_PRUNINGLINE_H

#include <cstddef>
#include <cstdint>

#include "common/ByteMasks.h"
#include "port/Port.h"

namespace tqindex {

struct Word {
  const char* begin = nullptr;
  size_t length = 0;
};

// White space between words: space, TAB, LF, VT, FF and CR, in every locale.
inline bool IsPruningSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

namespace detail {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of at most this many digits stays below 10^18, well inside the
// 64-bit range, so it needs no check for overflow.
constexpr ptrdiff_t kDigitsThatCannotOverflow = 18;

// The value of the digits from `digits` on, with the sign `negative`,
// saturated at the 64-bit limits: for runs too long to sum without a check.
long long SaturatedDecimal(const char* digits, const char* end, bool negative);

constexpr size_t kWindow = port::kByteWindow;
// Bytes tested at once in a 64-bit word.
constexpr ptrdiff_t kWordBytes = sizeof(uint64_t);
static_assert(kWindow == 64, "a window's bytes are the bits of one 64-bit mask");

// The index of the lowest set bit of `bits` (not 0). Unsigned, so that it
// widens to an offset without a sign extension.
inline size_t LowestBit(uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

// The word from the lowest bit of `starts` up to the lowest bit of `stops`.
inline void TakeWordOf(const char* p, uint64_t starts, uint64_t stops, Word* word) {
  const size_t begin = LowestBit(starts);
  word->begin = p + begin;
  word->length = LowestBit(stops) - begin;
}

// The first two words of a window whose bytes that end words (separators,
// and everything from the text's end on, the window's last byte among
// them) are the bits of `ends`. A word starts at a byte that ends none,
// after one that does or at the window's start, and stops at the first
// byte that ends words after it: the n-th start and the n-th stop bound
// the n-th word.
inline int WordsOfWindow(const char* begin, uint64_t ends, Word* first, Word* second) {
  const uint64_t starts = ~ends & (ends << 1 | 1);
  if (starts == 0) return 0;
  const uint64_t stops = ends & ~ends << 1;
  TakeWordOf(begin, starts, stops, first);
  const uint64_t laterStarts = starts & (starts - 1);
  if (laterStarts == 0) return 1;
  TakeWordOf(begin, laterStarts, stops & (stops - 1), second);
  return 2;
}

}  // namespace detail

// Finds the first two words of the `length` bytes at `begin`, whose text
// ends at their first zero byte if they hold one, as sscanf's "%s %s" does
// in the C locale, a byte at a time: the lines that reach it are the few
// that their window does not settle. Returns how many words were found: 0,
// 1 or 2.
int SplitFirstTwoWords(const char* begin, size_t length, Word* first, Word* second);

// A line taken from its window's masks alone: what the parser needs of a
// piece that ends its line.
struct WindowLine {
  size_t length = 0;  // through the LF
  int words = 0;      // as SplitFirstTwoWords counts them
  Word first, second;
  const char* lastUnderscore = nullptr;  // the first word's last "_", or null
};

namespace detail {

// The last "_" of the window at `begin`, whose "_" are the bits of
// `underscores`, before the byte `firstEnd` (below 64) that ends the first
// word: the bytes before that word all end words, so they hold none. Null
// when there is none.
inline const char* LastUnderscoreBefore(const char* begin, uint64_t underscores, size_t firstEnd) {
  const uint64_t before = underscores & ~(~uint64_t{0} << firstEnd);
  return before != 0 ? begin + (kWindow - 1 - __builtin_clzll(before)) : nullptr;
}

// JudgeWindowLine for the other lines: every separator, the zero byte and
// the other control bytes are looked at. `low` holds the bits of the
// window's bytes up to 0x20, `underscores` those of its "_". Out of line:
// such lines are rare.
bool JudgeUnusualWindowLine(const char* begin, uint64_t low, uint64_t underscores,
                            WindowLine* line);

}  // namespace detail

// Takes the line at `begin` from its window when its LF lies within the 64
// bytes from `begin`, all of which may be read, where the platform compares
// many bytes at once; otherwise returns false and fills in nothing. The
// line's text ends at its first zero byte, as for SplitFirstTwoWords.
inline bool JudgeWindowLine(const char* begin, WindowLine* line) {
  if (!port::kFastByteWindow) return false;
  // The bytes up to 0x20 (the separators, the LF among them, the zero byte
  // and the other control bytes) and the "_".
  const port::WindowMarks marks = port::MarkWindow(begin, ' ', '_');
  const uint64_t low = marks.atMost;
  if (low == 0) return false;  // the line goes on past the window
  // The usual line, a word from its first byte, one space, a word and the
  // LF, is told by its first two bytes up to 0x20.
  const size_t space = detail::LowestBit(low);
  const uint64_t afterSpace = low & (low - 1);
  if (space != 0 && afterSpace != 0 && begin[space] == ' ') {
    const size_t lineFeed = detail::LowestBit(afterSpace);
    if (lineFeed > space + 1 && begin[lineFeed] == '\n') {
      line->length = lineFeed + 1;
      line->words = 2;
      line->first = Word{begin, space};
      line->second = Word{begin + space + 1, lineFeed - space - 1};
      line->lastUnderscore = detail::LastUnderscoreBefore(begin, marks.equal, space);
      return true;
    }
  }
  // Judged into a line of its own, whose address alone leaves this
  // function, so that the usual line's fields may stay in registers.
  WindowLine unusual;
  if (!detail::JudgeUnusualWindowLine(begin, low, marks.equal, &unusual)) return false;
  *line = unusual;
  return true;
}

namespace detail {

// The value of the run of digits from `digits`, which is one, up to the
// first other byte before `end`, with the sign `negative`; saturated at
// the 64-bit limits.
inline long long DigitsValue(const char* digits, const char* end, bool negative) {
  const char* p = digits;
  unsigned long long quick = 0;  // wraps when the run is too long to count
  for (; end - p >= kWordBytes; p += kWordBytes) {
    const uint64_t group = LoadWord(p);
    if (!AllDigits(group)) break;
    quick = quick * 100000000 + EightDigitsValue(group);
  }
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    quick = quick * 10 + digit;
  }
  if (p - digits > kDigitsThatCannotOverflow) return SaturatedDecimal(digits, end, negative);
  return negative ? -static_cast<long long>(quick) : static_cast<long long>(quick);
}

// A number read, or none.
struct Decimal {
  bool found = false;
  long long value = 0;
};

// ParseDecimal of a text whose first byte is no digit: a sign, or no number
// at all. Out of line, so that the usual number, digits only, takes no
// test of a sign; by value, so that the caller's number may stay in a
// register.
Decimal SignedDecimal(const char* begin, const char* end);

}  // namespace detail

// Reads [begin, end) as "%lld" does: optional sign, then decimal digits up to
// the first other byte; saturates at the 64-bit limits. Returns false, and
// leaves `value` alone, when no digit follows.
inline bool ParseDecimal(const char* begin, const char* end, long long* value) {
  if (begin == end) return false;
  if (!detail::IsDigit(*begin)) {
    const detail::Decimal read = detail::SignedDecimal(begin, end);
    if (read.found) *value = read.value;
    return read.found;
  }
  *value = detail::DigitsValue(begin, end, false);
  return true;
}

}  // namespace tqindex

#endif  // TQINDEX_PRUNINGLINE_H
