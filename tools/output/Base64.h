// Base64 with the standard alphabet and padding, for bytes in JSON output
// that are not text.
#ifndef TQINDEX_TOOLS_BASE64_H
#define TQINDEX_TOOLS_BASE64_H

#include <string>
#include <string_view>

namespace tqcli {

std::string Base64Encode(std::string_view bytes);

// Accepts exactly what Base64Encode writes: padded groups of four, nothing
// else (no line breaks, no spaces). False for any other text.
bool Base64Decode(std::string_view text, std::string* bytes);
// The same in place: the `*size` digits of `text` are overwritten by their
// bytes, and `*size` becomes their count.
bool Base64DecodeInPlace(char* text, size_t* size);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_BASE64_H
