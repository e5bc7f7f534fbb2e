#include "Utf8.h"

namespace tqcli {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence that `lead` starts, and the bits it carries; 0 for
// a byte that cannot start one.
size_t SequenceLength(unsigned char lead, char32_t* bits) {
  // Only the bit pattern is tested here, so C0 gets length 2 and F7 length 4. Utf8SequenceAt turns
  // down what they decode to by its range checks.
  if (lead < 0x80) {
    *bits = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    *bits = lead & 0x1F;
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    *bits = lead & 0x0F;
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    *bits = lead & 0x07;
    return 4;
  }
  return 0;
}

// The smallest code point that needs `length` bytes; anything below is an
// overlong form.
char32_t SmallestFor(size_t length) {
  // Indexed by length, so entry 0 is a filler. C0 80 decodes to 0, which is below entry 2 (0x80),
  // and is rejected.
  static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  return kSmallest[length];
}

bool IsScalarValue(char32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

}  // namespace

size_t Utf8SequenceAt(const unsigned char* bytes, size_t available, char32_t* codePoint) {
  char32_t bits = 0;
  const size_t length = SequenceLength(bytes[0], &bits);
  // Checking the length first keeps the loop below within `available`.
  if (length == 0 || length > available) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(bytes[i])) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    bits = (bits << 6) | (bytes[i] & 0x3F);
  }
  if (bits < SmallestFor(length) || !IsScalarValue(bits)) return 0;
  *codePoint = bits;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(bytes + at, text.size() - at, &codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

Utf8Decoding DecodeUtf8(std::string_view text) {
  Utf8Decoding result;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(bytes + at, text.size() - at, &codePoint);
    if (length == 0) {
      // The code points decoded before this offset stay in the result.
      result.invalidAt = at;
      return result;
    }
    result.codePoints.push_back(codePoint);
    at += length;
  }
  return result;
}

}  // namespace tqcli
