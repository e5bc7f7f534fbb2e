// Stand-in for the host's wide text to UTF-8 conversion.
#include "TqUnicode.h"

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
    for (const wchar_t* unit = source; *unit != 0; ++unit) {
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
