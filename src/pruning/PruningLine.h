// Splitting a pruning file line into its words and reading its id. A
// window is the 64 bytes from a line's first byte on, compared at once into
// 64-bit masks with one bit per byte; a piece is what one fgets of at most
// 1023 bytes reads of a line (see DeleteIndexFileParserBase.cpp).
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

// The word that begins at the lowest bit of `wordBytes`, up to the next bit
// of `ends`; returns the bit after it.
inline size_t TakeWordOf(const char* p, uint64_t wordBytes, uint64_t ends, Word* word) {
  const size_t begin = static_cast<size_t>(__builtin_ctzll(wordBytes));
  const size_t end = begin + static_cast<size_t>(__builtin_ctzll(ends >> begin));
  word->begin = p + begin;
  word->length = end - begin;
  return end;
}

// The first two words of a window whose bytes that end words (separators,
// and everything from the text's end on) are the bits of `ends`.
inline int WordsOfWindow(const char* begin, uint64_t ends, Word* first, Word* second) {
  const uint64_t wordBytes = ~ends;
  if (wordBytes == 0) return 0;
  const size_t firstEnd = TakeWordOf(begin, wordBytes, ends, first);
  const uint64_t later = wordBytes >> firstEnd << firstEnd;  // firstEnd < 64: a bit of `ends`
  if (later == 0) return 1;
  TakeWordOf(begin, later, ends, second);
  return 2;
}

// `ends` with the bits of those bytes among `candidates` (bytes up to 0x20
// of the window at `begin`) that end words: the separators, and everything
// from the first zero byte on, which ends the text. Such bytes are few, so
// each is looked at by itself.
inline uint64_t WithWordEnds(const char* begin, uint64_t candidates, uint64_t ends) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const size_t i = static_cast<size_t>(__builtin_ctzll(candidates));
    const unsigned char c = static_cast<unsigned char>(begin[i]);
    if (c == '\0') return ends | ~uint64_t{0} << i;
    if (IsPruningSpace(c)) ends |= uint64_t{1} << i;
  }
  return ends;
}

}  // namespace detail

// Finds the first two words of the `length` bytes at `begin`, whose text
// ends at their first zero byte if they hold one, as sscanf's "%s %s" does
// in the C locale. `readable` bytes from `begin` may be read (at least
// `length`): a short piece with room behind it is split from one window's
// masks.
// Returns how many words were found: 0, 1 or 2.
int SplitFirstTwoWords(const char* begin, size_t length, size_t readable, Word* first,
                       Word* second);

// A line taken from its window's masks alone: what the parser needs of a
// piece that ends its line.
struct WindowLine {
  size_t length = 0;  // through the LF
  int words = 0;      // as SplitFirstTwoWords counts them
  Word first, second;
  const char* lastUnderscore = nullptr;  // the first word's last "_", or null
};

// Takes the line at `begin` from its window when its LF lies within the 64
// bytes from `begin`, all of which may be read, where the platform compares
// many bytes at once; otherwise returns false and fills in nothing. The line's text ends at
// its first zero byte, as for SplitFirstTwoWords.
inline bool JudgeWindowLine(const char* begin, WindowLine* line) {
  if (!port::kFastByteWindow) return false;
  const port::WindowMarks marks = port::MarkWindow(begin, ' ', {'\n', ' ', '_'});
  const uint64_t lineFeeds = marks.equal[0];
  if (lineFeeds == 0) return false;  // the line goes on past the window
  const size_t lineFeed = static_cast<size_t>(__builtin_ctzll(lineFeeds));
  line->length = lineFeed + 1;
  // Bits of the bytes that end words: spaces, everything from the LF on, and
  // of the other bytes up to 0x20 the other separators and the zero byte.
  const uint64_t spacesAndLineEnd = marks.equal[1] | ~uint64_t{0} << lineFeed;
  const uint64_t ends =
      detail::WithWordEnds(begin, marks.atMost & ~spacesAndLineEnd, spacesAndLineEnd);
  line->words = detail::WordsOfWindow(begin, ends, &line->first, &line->second);
  line->lastUnderscore = nullptr;
  if (line->words == 0) return true;
  const size_t firstBegin = static_cast<size_t>(line->first.begin - begin);
  const uint64_t firstBytes = (~uint64_t{0} >> (detail::kWindow - line->first.length))
                              << firstBegin;
  const uint64_t underscores = marks.equal[2] & firstBytes;
  if (underscores != 0)
    line->lastUnderscore = begin + (detail::kWindow - 1 - __builtin_clzll(underscores));
  return true;
}

// Reads [begin, end) as "%lld" does: optional sign, then decimal digits up to
// the first other byte; saturates at the 64-bit limits. Returns false, and
// leaves `value` alone, when no digit follows.
inline bool ParseDecimal(const char* begin, const char* end, long long* value) {
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || !detail::IsDigit(*p)) return false;
  const char* digits = p;
  unsigned long long quick = 0;  // wraps when the run is too long to count
  for (; end - p >= detail::kWordBytes; p += detail::kWordBytes) {
    const uint64_t group = LoadWord(p);
    if (NonDigitBytes(group) != 0) break;
    quick = quick * 100000000 + EightDigitsValue(group);
  }
  for (; p < end && detail::IsDigit(*p); ++p) quick = quick * 10 + static_cast<unsigned>(*p - '0');
  if (p - digits <= detail::kDigitsThatCannotOverflow) {
    *value = negative ? -static_cast<long long>(quick) : static_cast<long long>(quick);
  } else {
    *value = detail::SaturatedDecimal(digits, end, negative);
  }
  return true;
}

}  // namespace tqindex

#endif  // TQINDEX_PRUNINGLINE_H
