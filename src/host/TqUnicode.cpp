// Stand-in for the host's wide text to UTF-8 conversion.
#include "TqUnicode.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

uint32_t ScalarValue(wchar_t unit) {
  // wchar_t is 32 bits here; a negative unit is far outside Unicode.
  int64_t value = static_cast<int64_t>(unit);
  if (value < 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return kReplacement;
  return static_cast<uint32_t>(value);
}

// A unit of one byte in UTF-8, the zero that ends the text excluded: U+0001
// to U+007F lie below 0x7F after one is taken off, and the zero wraps round.
bool IsAscii(wchar_t unit) { return static_cast<uint32_t>(unit) - 1 < 0x7F; }

// Copies the run of ASCII units at `source`, at most `limit` of them, one
// byte each; returns how many. Text is mostly ASCII, so the run is taken
// four units a time, each checked before the next is read: nothing after the
// terminating zero is read.
size_t CopyAsciiRun(const wchar_t* source, char* target, size_t limit) {
  size_t done = 0;
  for (; limit - done >= 4; done += 4) {
    for (size_t i = 0; i < 4; ++i) {
      if (!IsAscii(source[done + i])) return done + i;
      target[done + i] = static_cast<char>(source[done + i]);
    }
  }
  while (done < limit && IsAscii(source[done])) {
    target[done] = static_cast<char>(source[done]);
    ++done;
  }
  return done;
}

int EncodedLength(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void Encode(uint32_t cp, int length, char* out) {
  switch (length) {
    case 1:
      out[0] = static_cast<char>(cp);
      break;
    case 2:
      out[0] = static_cast<char>(0xC0 | (cp >> 6));
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      out[0] = static_cast<char>(0xF0 | (cp >> 18));
      out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
  }
}

}  // namespace

int ConvertUnicodeToUtf8(wchar_t* source, char* target, int targetSize) {
  if (target == nullptr || targetSize <= 0) return 0;
  // One byte always stays free for the terminating zero.
  const int room = targetSize - 1;
  int written = 0;
  if (source != nullptr) {
    for (const wchar_t* unit = source;; ++unit) {
      // Runs of ASCII, the common case, are copied without the general
      // encoder; the unit after such a run is taken below as any other.
      const size_t run = CopyAsciiRun(unit, target + written, static_cast<size_t>(room - written));
      unit += run;
      written += static_cast<int>(run);
      if (*unit == 0) break;
      uint32_t cp = ScalarValue(*unit);
      int length = EncodedLength(cp);
      if (length > room - written) break;
      Encode(cp, length, target + written);
      written += length;
    }
  }
  target[written] = '\0';
  return written;
}
