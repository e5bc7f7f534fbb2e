#include "PruningLine.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/ByteMasks.h"
#include "port/Port.h"

namespace tqindex {

namespace {

bool EndsWord(unsigned char c) { return c == '\0' || IsPruningSpace(c); }

const char* SkipSpace(const char* p, const char* end) {
  while (p < end && IsPruningSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

const char* SkipWord(const char* p, const char* end) {
  while (p < end && !EndsWord(static_cast<unsigned char>(*p))) ++p;
  return p;
}

bool TakeWord(const char** cursor, const char* end, Word* word) {
  const char* begin = SkipSpace(*cursor, end);
  if (begin == end || *begin == '\0') return false;
  const char* wordEnd = SkipWord(begin, end);
  word->begin = begin;
  word->length = static_cast<size_t>(wordEnd - begin);
  *cursor = wordEnd;
  return true;
}

using detail::kWindow;

struct LineEnds {
  size_t lineFeed;  // kWindow when the window holds no LF
  uint64_t ends;
};

// For a window whose first byte below 0x20 is not its LF: its LF among the
// bits of `controls` (the bytes below 0x20), and `ends` with the bits of
// the separators before the LF and of everything from the first zero byte
// on, which ends the text.
LineEnds LineFeedAfterControls(const char* begin, uint64_t controls, uint64_t ends) {
  for (; controls != 0; controls &= controls - 1) {
    const size_t i = detail::LowestBit(controls);
    const unsigned char c = static_cast<unsigned char>(begin[i]);
    if (c == '\n') return {i, ends};
    if (c == '\0') {
      ends |= ~uint64_t{0} << i;
    } else if (IsPruningSpace(c)) {
      ends |= uint64_t{1} << i;
    }
  }
  return {kWindow, ends};
}

}  // namespace

int SplitFirstTwoWords(const char* begin, size_t length, Word* first, Word* second) {
  const char* cursor = begin;
  const char* end = begin + length;
  if (!TakeWord(&cursor, end, first)) return 0;
  if (!TakeWord(&cursor, end, second)) return 1;
  return 2;
}

namespace detail {

bool JudgeUnusualWindowLine(const char* begin, uint64_t low, uint64_t underscores,
                            WindowLine* line) {
  const uint64_t spaces = port::BytesEqual(begin, ' ');
  // The bytes below 0x20: the LF, the other separators, the zero byte and
  // the other control bytes.
  const uint64_t controls = low & ~spaces;
  if (controls == 0) return false;  // the line goes on past the window
  // Bits of the bytes that end words: spaces, everything from the LF on, and
  // the other separators and the zero byte, which lie before the LF only
  // where its line's first control byte is not the LF.
  uint64_t ends = spaces;
  size_t lineFeed = LowestBit(controls);
  if (begin[lineFeed] != '\n') {
    const LineEnds found = LineFeedAfterControls(begin, controls, ends);
    if (found.lineFeed == kWindow) return false;
    lineFeed = found.lineFeed;
    ends = found.ends;
  }
  ends |= ~uint64_t{0} << lineFeed;
  line->length = lineFeed + 1;
  line->words = WordsOfWindow(begin, ends, &line->first, &line->second);
  line->lastUnderscore = nullptr;
  if (line->words == 0) return true;
  const size_t firstEnd = static_cast<size_t>(line->first.begin - begin) + line->first.length;
  line->lastUnderscore = LastUnderscoreBefore(begin, underscores, firstEnd);
  return true;
}

Decimal SignedDecimal(const char* begin, const char* end) {
  Decimal read;
  if (*begin != '+' && *begin != '-') return read;
  const char* digits = begin + 1;
  if (digits == end || !IsDigit(*digits)) return read;
  read.found = true;
  read.value = DigitsValue(digits, end, *begin == '-');
  return read;
}

// The value of the digits from `digits` on, with the sign `negative`,
// saturated at the 64-bit limits: for runs too long to sum without a check.
long long SaturatedDecimal(const char* digits, const char* end, bool negative) {
  // Accumulate towards the sign's limit so that LLONG_MIN is reachable.
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1
                                            : static_cast<unsigned long long>(LLONG_MAX);
  unsigned long long magnitude = 0;
  for (const char* p = digits; p < end && IsDigit(*p); ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (magnitude > (limit - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<long long>(magnitude);
  return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
}

}  // namespace detail

}  // namespace tqindex
