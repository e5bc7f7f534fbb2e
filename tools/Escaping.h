// The escaped form of keys and values in plain output: readable where the
// bytes are text, unambiguous and harmless to a terminal everywhere else.
//
//   backslash -> \\    TAB -> \t    CR -> \r    LF -> \n
//   any other control byte (00-1F, 7F), each byte of a C1 control character
//   (U+0080-U+009F) and each byte that is not part of valid UTF-8 -> \xHH
//
// Everything else, valid UTF-8 included, stands as it is. An escaped text
// holds no TAB and no LF, so a TAB can separate two of them on one line.
#ifndef TQINDEX_TOOLS_ESCAPING_H
#define TQINDEX_TOOLS_ESCAPING_H

#include <string>
#include <string_view>

namespace tqcli {

// Appends the escaped form of `bytes` to `out`.
void AppendEscaped(std::string_view bytes, std::string* out);
std::string Escaped(std::string_view bytes);

// Reads an escaped text back. A byte that needs no escape may also stand
// for itself unescaped, except TAB and LF. Returns false for anything else,
// with `what` saying what and `at` its byte offset in `text`.
bool Unescape(std::string_view text, std::string* bytes, std::string* what, size_t* at);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_ESCAPING_H
