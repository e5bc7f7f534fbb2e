// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF):
// for values that become wide text, and to tell text from other bytes in
// output.
#ifndef TQINDEX_TOOLS_UTF8_H
#define TQINDEX_TOOLS_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tqcli {

// Length of the valid sequence that starts `bytes` (at most `available`
// bytes long), with its code point; 0 when none starts there.
size_t Utf8SequenceAt(const unsigned char* bytes, size_t available, char32_t* codePoint);

bool IsValidUtf8(std::string_view text);

// For bytes that start no valid sequence: how many of them make up its
// longest start that some valid sequence has, or 1 when there is none. Each
// such part stands for one U+FFFD in text that must be valid, as Unicode
// recommends, so that a cut sequence is one character, not several.
size_t Utf8InvalidPartAt(const unsigned char* bytes, size_t available);

// `bytes` with each such part replaced by U+FFFD.
std::string WithReplacementCharacters(std::string_view bytes);

// U+FFFD in UTF-8.
constexpr char kReplacementCharacter[] = "\xef\xbf\xbd";

struct Utf8Decoding {
  std::u32string codePoints;
  // Offset of the first byte that starts no valid sequence; npos when the
  // whole text is valid.
  size_t invalidAt = std::string::npos;
  bool valid() const { return invalidAt == std::string::npos; }
};

Utf8Decoding DecodeUtf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(char32_t codePoint, std::string* bytes);
// Writes it to `out`, which has room for four bytes; returns its length.
size_t PutUtf8(char32_t codePoint, char* out);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_UTF8_H
