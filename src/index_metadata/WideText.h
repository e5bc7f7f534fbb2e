// Pieces of the wide-text value: header letters and the bounded conversion.
#ifndef TQINDEX_WIDETEXT_H
#define TQINDEX_WIDETEXT_H

#include <cstddef>

namespace tqindex {

constexpr size_t kWideUnitBytes = 4;
constexpr size_t kWideHeaderBytes = 4;
constexpr size_t kWideTextOffset = 8;
constexpr size_t kWideHeaderLetters = 2 * kWideHeaderBytes;

// Writes two letters A..P per header byte, low half first, in memory order.
void EncodeHeaderLetters(const unsigned char* header, char* letters);

// Whether the unit at `unit` (any alignment) is zero.
bool IsZeroUnit(const unsigned char* unit);

// Whether a zero unit lies among the `unitCount` units at `text`.
bool TextEndsInBlob(const unsigned char* text, size_t unitCount);

// Converts `unitCount` wide units at `text` to UTF-8 in `target` (within
// `targetSize` bytes, zero-terminated). The text ends at its first zero unit
// or after `unitCount` units, whichever comes first; nothing past them is read.
// `endsInBlob` is TextEndsInBlob's answer for the same units. Returns an
// index below `targetSize` at or before which the output's zero byte lies:
// its length, unless the host's converter does not tell it.
size_t ConvertBoundedWideText(unsigned char* text, size_t unitCount, bool endsInBlob, char* target,
                              int targetSize);

// Turns every LF and CR byte of the text at `text` into a space, in one
// pass that ends at the text's zero byte, which lies at or before `end`.
// Returns the text's length.
size_t ReplaceLineBreaks(char* text, size_t end);

}  // namespace tqindex

#endif  // TQINDEX_WIDETEXT_H
