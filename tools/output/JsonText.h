// JSON output and input of byte strings, without loss.
//
// A byte string goes into a member of its own name as a JSON string. Bytes
// that are valid UTF-8 are that string exactly. When they are not, each part
// that is not valid UTF-8 shows as U+FFFD in that string (see
// WithReplacementCharacters), and a second member, the name with "_bytes"
// appended, holds the exact bytes in base64. A reader takes "<name>_bytes"
// when it is there and "<name>" otherwise.
//
// Output escapes '"', '\' and every character that plain output escapes
// (IsEscapedCodePoint): the control characters (U+0000-U+001F, DEL and
// U+0080-U+009F) as \u00XX, or BS, FF, LF, CR and TAB as \b, \f, \n, \r and
// \t; the others as \uXXXX, above U+FFFF as a surrogate pair. So no output
// holds a byte that drives a terminal or ends a line (U+2028 and U+2029 end
// lines for some JSON readers), nor a character that hides or reorders text.
#ifndef TQINDEX_TOOLS_JSONTEXT_H
#define TQINDEX_TOOLS_JSONTEXT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "output/TextPieces.h"

namespace tqcli {

// Appends `text` as a JSON string, in quotes, each part that is not UTF-8 as
// U+FFFD; returns whether `text` was valid UTF-8. With a drain, a long text
// is appended in pieces, the drain passed between them (TextPieces.h).
bool AppendJsonString(std::string_view text, std::string* out, TextDrain* drain = nullptr);

// How members are set out: what follows a member's name, and what comes
// between two members.
struct JsonLayout {
  std::string_view colon;
  std::string_view between;
};
constexpr JsonLayout kCompactJson{":", ","};
// A document's own members, indented by two spaces.
constexpr JsonLayout kIndentedJson{": ", ",\n  "};

// Appends "name":"..." and, when `bytes` is not UTF-8, ,"name_bytes":"...".
void AppendBytesMembers(std::string_view name, std::string_view bytes, std::string* out,
                        const JsonLayout& layout = kCompactJson, TextDrain* drain = nullptr);
// The same after "name", the colon and the string's opening quote, which
// the caller wrote with what comes before them.
void AppendBytesMembersAfterStart(std::string_view name, std::string_view bytes, std::string* out,
                                  const JsonLayout& layout, TextDrain* drain);

// The one writer of JSON members: appends the members of an object to
// `out` one after another, with the layout's separators between them. The
// braces, and anything else around the members, are the caller's. Names
// are the tool's own and go out as they are.
class JsonMemberWriter {
 public:
  explicit JsonMemberWriter(std::string* out, const JsonLayout& layout = kCompactJson)
      : out_(out), layout_(layout) {}

  // A byte string: see AppendBytesMembers.
  JsonMemberWriter& Bytes(std::string_view name, std::string_view bytes);
  // Text of the tool's own, as a string.
  JsonMemberWriter& Text(std::string_view name, std::string_view text);
  JsonMemberWriter& Number(std::string_view name, uint64_t value);
  JsonMemberWriter& Boolean(std::string_view name, bool value);
  // The name and colon of a member whose value the caller appends itself.
  JsonMemberWriter& Name(std::string_view name);
  // Whether a member has been written.
  bool empty() const { return first_; }

 private:
  std::string* out_;
  JsonLayout layout_;
  bool first_ = true;
};

// The members of one JSON object on one line, as dump --json writes it, read
// one at a time: their values must be strings, since the writer nests
// nothing, so reading stops at the first value that is not.
//
// Each string is decoded where it lies: the line's bytes are overwritten,
// and the names and values handed out are views of them, valid as long as
// the line is. (A string's text is never longer than its JSON form.)
//
// `compact`: only the shape that dump --json writes, with no white space
// between the tokens; a line with some is refused, and spaced() says why.
class JsonObjectReader {
 public:
  JsonObjectReader(char* line, size_t size, bool compact = false)
      : line_(line), size_(size), compact_(compact) {}

  // The next member's name; false at the object's end, or with `error` set
  // when the line is not such an object.
  bool NextName(std::string_view* name, std::string* error);
  // The value of the member just named: false with `error` set when the
  // line is not such an object. A value that is no string has `isString`
  // false and ends the reading.
  bool ReadValue(std::string_view* value, bool* isString, std::string* error);
  // A compact reading met white space between two tokens.
  bool spaced() const { return spaced_; }

 private:
  bool Start(std::string* error);
  bool ReadString(std::string_view* text);
  bool TakeEscape(char** out);
  // Inline: it comes between every two tokens.
  void SkipSpace() {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (compact_) {
      // Left where it is, the white space fails the token that is due.
      spaced_ = spaced_ || (at_ < size_ && isSpace(line_[at_]));
      return;
    }
    while (at_ < size_ && isSpace(line_[at_])) ++at_;
  }

  char* line_;
  size_t size_;
  size_t at_ = 0;
  bool compact_;
  bool spaced_ = false;
  bool started_ = false;
  bool ended_ = false;
};

// The line that dump --json writes for most records, {"key":"K","value":"V"}
// with no escape in K or V: their text as it stands, which is what
// JsonObjectReader would read. False for any other line, left unchanged.
bool ReadUnescapedRecord(const char* line, size_t size, std::string_view* key,
                         std::string_view* value);

// The bytes of a byte string read back from its members `name` (`text`)
// and "<name>_bytes" (`exact`), each null when not given. False with `error`
// set when `text` is missing, or the "_bytes" member is no base64 or not
// what the writer writes beside `text`: only bytes that are not UTF-8 get
// one, and `text` is then those bytes with their parts that are not UTF-8
// as U+FFFD.
//
// `exact` is decoded in place (its bytes are those of a line that
// JsonObjectReader read), and `bytes` is a view of it or of `text`.
bool BytesOfMembers(std::string_view name, const std::string_view* text, std::string_view* exact,
                    std::string_view* bytes, std::string* error);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_JSONTEXT_H
