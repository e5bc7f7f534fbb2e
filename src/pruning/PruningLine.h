// Splitting a pruning file line into its words and reading its id.
#ifndef TQINDEX_PRUNINGLINE_H
#define TQINDEX_PRUNINGLINE_H

#include <cstddef>

namespace tqindex {

struct Word {
  const char* begin = nullptr;
  size_t length = 0;
};

// White space between words: space, TAB, LF, VT, FF and CR, in every locale.
inline bool IsPruningSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Finds the first two words of the `length` bytes at `begin`, whose text
// ends at their first zero byte if they hold one, as sscanf's "%s %s" does
// in the C locale. `readable` bytes from `begin` may be read (at least
// `length`): a short piece with room behind it is judged many bytes at once.
// Returns how many words were found: 0, 1 or 2.
int SplitFirstTwoWords(const char* begin, size_t length, size_t readable, Word* first,
                       Word* second);

// A line judged within one window of bytes: what the parser needs of a piece
// that ends its line.
struct WindowLine {
  size_t length = 0;  // through the LF
  int words = 0;      // as SplitFirstTwoWords counts them
  Word first, second;
  const char* lastUnderscore = nullptr;  // the first word's last "_", or null
};

// Judges the line at `begin` when its LF lies within the 64 bytes from
// `begin`, all of which may be read, where the platform compares many bytes at
// once; otherwise returns false and judges nothing. The line's text ends at
// its first zero byte, as for SplitFirstTwoWords.
bool JudgeWindowLine(const char* begin, WindowLine* line);

// Reads [begin, end) as "%lld" does: optional sign, then decimal digits up to
// the first other byte; saturates at the 64-bit limits. Returns false, and
// leaves `value` alone, when no digit follows.
bool ParseDecimal(const char* begin, const char* end, long long* value);

}  // namespace tqindex

#endif  // TQINDEX_PRUNINGLINE_H
