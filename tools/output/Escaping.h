// The escaped form of keys and values in plain output: readable where the
// bytes are text, unambiguous and harmless to a terminal everywhere else.
//
//   backslash -> \\    TAB -> \t    CR -> \r    LF -> \n
//   any other control byte (00-1F, 7F), each byte of a C1 control character
//   (U+0080-U+009F) and each byte that is not part of valid UTF-8 -> \xhh
//   every other character of EscapedCodePoints.h: those that a terminal
//   shows as nothing or that reorder the text around them (every default
//   ignorable code point and bidi control, U+00AD, U+3164), and the line and
//   paragraph separators U+2028 and U+2029 -> \u{hhhh} (five or six digits
//   above U+FFFF)
//
// The hex digits are lower-case. Everything else, valid UTF-8 included,
// stands as it is. An escaped text holds no TAB and no LF, so a TAB can
// separate two of them on one line, and nothing that a terminal acts on.
//
// Every name the tool shows, in its output and in its messages, goes through
// this rule: keys and values, and file names, arguments and JSON member
// names as given. (The host's log writes its lines by a rule of its own:
// upper-case \xHH, TAB as \x09 and the characters above as they are.)
#ifndef TQINDEX_TOOLS_ESCAPING_H
#define TQINDEX_TOOLS_ESCAPING_H

#include <string>
#include <string_view>

namespace tqcli {

// Whether output escapes the character `codePoint`, plain and JSON alike:
// one of the ranges of EscapedCodePoints.h.
bool IsEscapedCodePoint(char32_t codePoint);

// Appends the escaped form of `bytes` to `out`.
void AppendEscaped(std::string_view bytes, std::string* out);
std::string Escaped(std::string_view bytes);

// `message` with every byte and character that the rule above escapes
// escaped, but its backslashes left alone: for a whole message whose parts
// were escaped already, so that a part that was not can still not reach the
// terminal raw.
std::string WithoutControls(std::string_view message);

// Reads an escaped text back; \u{h...} takes one to six hex digits of any
// Unicode scalar value. A byte that needs no escape may also stand for
// itself unescaped, except TAB and LF. Returns false for anything else,
// with `what` saying what and `at` its byte offset in `text`.
bool Unescape(std::string_view text, std::string* bytes, std::string* what, size_t* at);
// The same in place: the `*size` bytes of `text` are overwritten by what
// they stand for, and `*size` becomes its length.
bool UnescapeInPlace(char* text, size_t* size, std::string* what, size_t* at);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_ESCAPING_H
