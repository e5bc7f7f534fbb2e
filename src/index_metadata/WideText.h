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
// `endsInBlob` is TextEndsInBlob's answer for the same units.
void ConvertBoundedWideText(unsigned char* text, size_t unitCount, bool endsInBlob, char* target,
                            int targetSize);

}  // namespace tqindex

#endif  // TQINDEX_WIDETEXT_H
