// UTF-8 of a code point the plain way, as a test's expectation: kept apart
// from the encoders under test so that a fault of theirs cannot hide in it.
#ifndef TQINDEX_TESTS_SUPPORT_UTF8ORACLE_H
#define TQINDEX_TESTS_SUPPORT_UTF8ORACLE_H

#include <string>

namespace tqtest {

// The bytes of `codePoint`, which must be at most U+10FFFF; surrogates are
// encoded as their three bytes, which is no valid UTF-8.
inline std::string Utf8Of(char32_t codePoint) {
  std::string out;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

}  // namespace tqtest

#endif  // TQINDEX_TESTS_SUPPORT_UTF8ORACLE_H
