#include "PruningLine.h"

#include <climits>

namespace tqindex {

namespace {

const char* SkipSpace(const char* p) {
  while (*p != '\0' && IsPruningSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

const char* SkipWord(const char* p) {
  while (*p != '\0' && !IsPruningSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

bool TakeWord(const char** cursor, Word* word) {
  const char* begin = SkipSpace(*cursor);
  if (*begin == '\0') return false;
  const char* end = SkipWord(begin);
  word->begin = begin;
  word->length = static_cast<size_t>(end - begin);
  *cursor = end;
  return true;
}

}  // namespace

int SplitFirstTwoWords(const char* text, Word* first, Word* second) {
  const char* cursor = text;
  if (!TakeWord(&cursor, first)) return 0;
  if (!TakeWord(&cursor, second)) return 1;
  return 2;
}

bool ParseDecimal(const char* begin, const char* end, long long* value) {
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || *p < '0' || *p > '9') return false;
  // Accumulate towards the sign's limit so that LLONG_MIN is reachable.
  unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1
                                      : static_cast<unsigned long long>(LLONG_MAX);
  unsigned long long magnitude = 0;
  bool overflow = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (overflow || magnitude > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (overflow) {
    *value = negative ? LLONG_MIN : LLONG_MAX;
  } else if (negative) {
    *value = magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
  } else {
    *value = static_cast<long long>(magnitude);
  }
  return true;
}

}  // namespace tqindex
