// Stand-in for the host's wide text to UTF-8 conversion.
#include "TqUnicode.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace {

// Units judged at once by the ASCII test: most texts are ASCII for long
// stretches, which then go over as plain bytes.
constexpr size_t kAsciiGroup = 8;

constexpr uint32_t kReplacement = 0xFFFD;

// The unit as a Unicode scalar value: U+FFFD for a surrogate and for
// anything above U+10FFFF (a negative unit, taken as unsigned, among them).
uint32_t ScalarValue(wchar_t unit) {
  const uint32_t value = static_cast<uint32_t>(unit);  // NOLINT(bugprone-signed-char-misuse)
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
  return value;
}

// Stores the UTF-8 form of `unit` when it fits in `room` bytes; returns its
// length, or 0 when it does not fit.
size_t EncodeIfItFits(wchar_t unit, char* target, size_t room) {
  const uint32_t cp = ScalarValue(unit);
  if (cp < 0x80) {
    if (room < 1) return 0;
    target[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    if (room < 2) return 0;
    target[0] = static_cast<char>(0xC0 | (cp >> 6));
    target[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    if (room < 3) return 0;
    target[0] = static_cast<char>(0xE0 | (cp >> 12));
    target[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    target[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (room < 4) return 0;
  target[0] = static_cast<char>(0xF0 | (cp >> 18));
  target[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  target[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  target[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Whether the kAsciiGroup units at `units` are all below 0x80.
bool AsciiGroup(const wchar_t* units) {
  uint32_t any = 0;
  for (size_t i = 0; i < kAsciiGroup; ++i) any |= static_cast<uint32_t>(units[i]);
  return any < 0x80;
}

}  // namespace

int ConvertUnicodeToUtf8(wchar_t* source, char* target, int targetSize) {
  if (target == nullptr || targetSize <= 0) return 0;
  // One byte always stays free for the terminating zero.
  const size_t room = static_cast<size_t>(targetSize) - 1;
  size_t written = 0;
  if (source != nullptr) {
    const size_t count = std::wcslen(source);
    size_t done = 0;
    bool fits = true;
    while (fits && done < count) {
      if (count - done >= kAsciiGroup && room - written >= kAsciiGroup &&
          AsciiGroup(source + done)) {
        for (size_t i = 0; i < kAsciiGroup; ++i)
          target[written + i] = static_cast<char>(source[done + i]);
        written += kAsciiGroup;
        done += kAsciiGroup;
        continue;
      }
      // A group with another character, or the last units, one at a time.
      const size_t end = count - done < kAsciiGroup ? count : done + kAsciiGroup;
      for (; done < end; ++done) {
        const size_t length = EncodeIfItFits(source[done], target + written, room - written);
        if (length == 0) {
          fits = false;
          break;
        }
        written += length;
      }
    }
  }
  target[written] = '\0';
  return static_cast<int>(written);
}
