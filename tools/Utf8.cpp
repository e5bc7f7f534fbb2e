#include "Utf8.h"

namespace tqcli {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence that `lead` starts, and the bits it carries; 0 for
// a byte that cannot start one.
size_t SequenceLength(unsigned char lead, char32_t* bits) {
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
  static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  return kSmallest[length];
}

bool IsScalarValue(char32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

}  // namespace

Utf8Decoding DecodeUtf8(const std::string& text) {
  Utf8Decoding result;
  size_t at = 0;
  while (at < text.size()) {
    char32_t codePoint = 0;
    const size_t length = SequenceLength(static_cast<unsigned char>(text[at]), &codePoint);
    if (length == 0 || at + length > text.size()) {
      result.invalidAt = at;
      return result;
    }
    for (size_t i = 1; i < length; ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[at + i]);
      if (!IsContinuation(byte)) {
        result.invalidAt = at;
        return result;
      }
      codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    if (codePoint < SmallestFor(length) || !IsScalarValue(codePoint)) {
      result.invalidAt = at;
      return result;
    }
    result.codePoints.push_back(codePoint);
    at += length;
  }
  return result;
}

}  // namespace tqcli
