// One wide unit's UTF-8 form, computed without a branch.
//
// Text in other scripts than English mixes forms of different lengths from
// one character to the next, where a branch per character would often be
// mispredicted; so values, lengths and forms are computed, not chosen, and
// in arithmetic that a compiler does not turn back into branches.
#ifndef TQLIB_UTF8FORM_H
#define TQLIB_UTF8FORM_H

#include <cstddef>
#include <cstdint>

namespace tqlib {

// Every unit takes at most this many bytes in UTF-8.
constexpr size_t kLongestForm = 4;

// 1 when `value` is below `bound`, else 0.
inline uint32_t Below(uint32_t value, uint32_t bound) {
  return static_cast<uint32_t>((uint64_t{value} - bound) >> 63);
}

// The unit as a Unicode scalar value: U+FFFD for a surrogate and for
// anything above U+10FFFF (a negative unit, taken as unsigned, among them).
inline uint32_t ScalarValue(wchar_t unit) {
  const uint32_t value = static_cast<uint32_t>(unit);  // NOLINT(bugprone-signed-char-misuse)
  const uint32_t invalid = (1 - Below(value, 0x110000)) | Below(value - 0xD800, 0x800);
  const uint32_t mask = 0 - invalid;
  return (value & ~mask) | (0xFFFD & mask);
}

// The UTF-8 form of the scalar value `cp` in the top `*length` bytes of the
// result, its first byte topmost.
inline uint32_t Form(uint32_t cp, size_t* length) {
  // The marks of the forms of two, three and four bytes: the lead byte's
  // prefix on top, 0x80 on each continuation byte.
  static constexpr uint32_t kFormMarks[kLongestForm + 1] = {0, 0, 0xC080, 0xE08080, 0xF0808080};
  const uint32_t bytes = 4 - Below(cp, 0x80) - Below(cp, 0x800) - Below(cp, 0x10000);
  *length = bytes;
  // The code point's six-bit groups, one per byte, its last in the lowest;
  // a one-byte form also keeps its seventh bit there.
  const uint32_t groups = (cp & (0x3F | (Below(cp, 0x80) << 6))) | ((cp << 2) & 0x3F00) |
                          ((cp << 4) & 0x3F0000) | ((cp << 6) & 0x07000000);
  return (groups | kFormMarks[bytes]) << (8 * (kLongestForm - bytes));
}

// Encodes units[0, count), none of them zero, into `target`, which holds
// kLongestForm bytes for each unit. Returns the bytes written; up to
// kBulkScratch bytes after them may hold scratch values.
size_t EncodeBulk(const wchar_t* units, size_t count, char* target);

constexpr size_t kBulkScratch = kLongestForm - 1;

}  // namespace tqlib

#endif  // TQLIB_UTF8FORM_H
