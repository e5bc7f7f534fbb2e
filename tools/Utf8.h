// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above
// U+10FFFF), for values that become wide text.
#ifndef TQINDEX_TOOLS_UTF8_H
#define TQINDEX_TOOLS_UTF8_H

#include <cstddef>
#include <string>

namespace tqcli {

struct Utf8Decoding {
  std::u32string codePoints;
  // Offset of the first byte that starts no valid sequence; npos when the
  // whole text is valid.
  size_t invalidAt = std::string::npos;
  bool valid() const { return invalidAt == std::string::npos; }
};

Utf8Decoding DecodeUtf8(const std::string& text);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_UTF8_H
