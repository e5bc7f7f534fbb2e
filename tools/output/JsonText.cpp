#include "output/JsonText.h"

#include <cstdint>
#include <cstring>

#include "common/ByteMasks.h"
#include "output/Base64.h"
#include "output/Escaping.h"
#include "output/HexDigits.h"
#include "output/TextGroups.h"
#include "output/Utf8.h"

namespace tqcli {

namespace {

const char kBytesSuffix[] = "_bytes";

void AppendUnitEscape(char32_t unit, std::string* out) {
  const char escape[6] = {'\\',
                          'u',
                          kHexDigits[unit >> 12 & 0xF],
                          kHexDigits[unit >> 8 & 0xF],
                          kHexDigits[unit >> 4 & 0xF],
                          kHexDigits[unit & 0xF]};
  out->append(escape, sizeof escape);
}

// "\\uhhhh", or a surrogate pair of them above U+FFFF.
void AppendUnicodeEscape(char32_t codePoint, std::string* out) {
  if (codePoint < 0x10000) return AppendUnitEscape(codePoint, out);
  const char32_t offset = codePoint - 0x10000;
  AppendUnitEscape(0xD800 + (offset >> 10), out);
  AppendUnitEscape(0xDC00 + (offset & 0x3FF), out);
}

bool IsPlainByte(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

using tqindex::BytesBelow;
using tqindex::BytesEqualTo;

constexpr uint64_t kHighBits = ~tqindex::kLow7Bits;

// The bytes of `word` that end a run of a JSON string's text as it stands:
// '"', '\\' and those below 0x20.
uint64_t StringStopBytes(uint64_t word) {
  return BytesBelow(word, 0x20) | BytesEqualTo(word, '"') | BytesEqualTo(word, '\\');
}

// The end of the bytes from `at` on that are printable ASCII other than '"'
// and '\\', a group at a time where it can.
size_t EndOfPlainBytes(const unsigned char* data, size_t at, size_t size) {
  if constexpr (kFastByteGroup) {
    if (size >= kByteGroup) return EndOfRunByGroups(data, at, size, JsonOutputStopBits);
  }
  while (at < size && IsPlainByte(data[at])) ++at;
  return at;
}

// The letter of the short escape JSON has for a control byte; 0 for none.
char ShortEscapeLetter(unsigned char byte) {
  switch (byte) {
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// The control byte that a short escape's letter stands for, '"', '\' and
// '/' for themselves; 0 for any other letter.
char ShortEscapeByte(char letter) {
  for (unsigned char byte : {'\b', '\f', '\n', '\r', '\t'})
    if (ShortEscapeLetter(byte) == letter) return static_cast<char>(byte);
  if (letter == '"' || letter == '\\' || letter == '/') return letter;
  return '\0';
}

void AppendControlEscape(unsigned char byte, std::string* out) {
  if (const char letter = ShortEscapeLetter(byte)) {
    out->push_back('\\');
    out->push_back(letter);
  } else {
    AppendUnicodeEscape(byte, out);
  }
}

// The four hex digits of a \u escape at `text`; -1 when they are not.
long HexUnit(std::string_view text) {
  if (text.size() < 4) return -1;
  long unit = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character of the \u escape at `text` (after its backslash), and the
// bytes it takes: a surrogate pair takes two escapes. 0 when it is none.
size_t ReadUnicodeEscape(std::string_view text, char32_t* codePoint) {
  const long unit = HexUnit(text.substr(1));
  if (unit < 0 || IsLowSurrogate(unit)) return 0;
  if (!IsHighSurrogate(unit)) {
    *codePoint = static_cast<char32_t>(unit);
    return 5;
  }
  if (text.size() < 11 || text[5] != '\\' || text[6] != 'u') return 0;
  const long low = HexUnit(text.substr(7));
  if (!IsLowSurrogate(low)) return 0;
  *codePoint = static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  return 11;
}

// The first byte from `at` on that ends a run of a JSON string's text as it
// stands: '"', '\\' or one below 0x20, eight at a time where it can; `size`
// when there is none. `*high` tells whether the run holds a byte of 0x80 or
// above, which must be part of valid UTF-8.
size_t EndOfStringRun(const unsigned char* data, size_t at, size_t size, bool* high) {
  uint64_t highBits = 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  if constexpr (kFastByteGroup) {
    // A group at a time: most of load's time with JSON input goes here.
    for (; at + kByteGroup <= size; at += kByteGroup) {
      unsigned highs = 0;
      const unsigned stops = JsonStopBits(bytes + at, &highs);
      if (stops != 0) {
        const int first = __builtin_ctz(stops);
        *high = highBits != 0 || (highs & ((1U << first) - 1)) != 0;
        return at + static_cast<size_t>(first);
      }
      highBits |= highs;
    }
  }
  for (; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
    const uint64_t word = tqindex::LoadWord(bytes + at);
    const uint64_t stops = StringStopBytes(word);
    const uint64_t highs = word & kHighBits;
    if (stops == 0) {
      highBits |= highs;
      continue;
    }
    // The masks mark each byte on its own, so the first stop and the high
    // bytes before it are exact on either byte order.
    const size_t first = tqindex::FirstMarkedByte(stops);
    *high = highBits != 0 || (highs ^ tqindex::MarksFromByte(highs, first)) != 0;
    return at + first;
  }
  for (; at < size && data[at] >= 0x20 && data[at] != '"' && data[at] != '\\'; ++at)
    highBits |= data[at] & 0x80;
  *high = highBits != 0;
  return at;
}

// Whether `text` is `bytes` with each part that is not UTF-8 as U+FFFD: what
// WithReplacementCharacters gives, without a copy of a long value.
bool IsWithReplacementCharacters(std::string_view bytes, std::string_view text) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t t = 0;
  for (size_t at = 0; at < bytes.size();) {
    char32_t codePoint = 0;
    const size_t length =
        data[at] < 0x80 ? 1 : Utf8SequenceAt(data + at, bytes.size() - at, &codePoint);
    const std::string_view shown =
        length > 0 ? bytes.substr(at, length) : std::string_view(kReplacementCharacter);
    if (text.substr(t, shown.size()) != shown) return false;
    t += shown.size();
    at += length > 0 ? length : Utf8InvalidPartAt(data + at, bytes.size() - at);
  }
  return t == text.size();
}

bool Fail(std::string* error, std::string what) {
  *error = std::move(what);
  return false;
}

}  // namespace

// A JSON string's text without its quotes; whether `text` was UTF-8.
bool AppendJsonText(std::string_view text, std::string* out) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  bool valid = true;
  size_t at = 0;
  while (at < size) {
    const size_t run = EndOfPlainBytes(data, at, size);
    out->append(text.data() + at, run - at);
    at = run;
    if (at == size) break;
    const unsigned char byte = data[at];
    if (byte == '"' || byte == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    char32_t codePoint = byte;
    const size_t length = byte < 0x80 ? 1 : Utf8SequenceAt(data + at, size - at, &codePoint);
    if (length == 0) {
      out->append(kReplacementCharacter);
      at += Utf8InvalidPartAt(data + at, size - at);
      valid = false;
      continue;
    }
    if (length == 1)
      AppendControlEscape(byte, out);
    else if (IsEscapedCodePoint(codePoint))
      AppendUnicodeEscape(codePoint, out);
    else
      out->append(text.data() + at, length);
    at += length;
  }
  return valid;
}

// Three bytes become four digits: pieces of a multiple of three are encoded
// as the whole would be.
constexpr size_t kBase64Piece = kTextPiece / 3 * 3;

void AppendBase64(std::string_view bytes, std::string* out, TextDrain* drain) {
  if (drain == nullptr) {
    out->append(Base64Encode(bytes));
    return;
  }
  for (size_t at = 0; at < bytes.size(); at += kBase64Piece) {
    if (at > 0) drain->Pass(out);
    out->append(Base64Encode(bytes.substr(at, kBase64Piece)));
  }
}

// The string's text between its quotes, in pieces when it is long.
bool AppendJsonTextInPieces(std::string_view text, std::string* out, TextDrain* drain) {
  if (text.size() <= kTextPiece) return AppendJsonText(text, out);
  bool valid = true;
  ForEachPiece(text, drain, out,
               [&](std::string_view piece) { valid = AppendJsonText(piece, out) && valid; });
  return valid;
}

// Appends "name" and the colon, and the opening quote of a string after it.
void AppendStringMemberStart(std::string_view name, std::string_view suffix,
                             const JsonLayout& layout, std::string* out) {
  out->push_back('"');
  out->append(name).append(suffix);
  out->push_back('"');
  out->append(layout.colon);
  out->push_back('"');
}

bool AppendJsonString(std::string_view text, std::string* out, TextDrain* drain) {
  out->push_back('"');
  const bool valid = AppendJsonTextInPieces(text, out, drain);
  out->push_back('"');
  return valid;
}

void AppendBytesMembers(std::string_view name, std::string_view bytes, std::string* out,
                        const JsonLayout& layout, TextDrain* drain) {
  AppendStringMemberStart(name, "", layout, out);
  AppendBytesMembersAfterStart(name, bytes, out, layout, drain);
}

void AppendBytesMembersAfterStart(std::string_view name, std::string_view bytes, std::string* out,
                                  const JsonLayout& layout, TextDrain* drain) {
  const bool valid = AppendJsonTextInPieces(bytes, out, drain);
  out->push_back('"');
  if (valid) return;
  out->append(layout.between);
  AppendStringMemberStart(name, kBytesSuffix, layout, out);
  if (drain != nullptr) drain->Pass(out);
  AppendBase64(bytes, out, drain);
  out->push_back('"');
}

JsonMemberWriter& JsonMemberWriter::Name(std::string_view name) {
  if (!first_) out_->append(layout_.between);
  first_ = false;
  out_->push_back('"');
  out_->append(name);
  out_->push_back('"');
  out_->append(layout_.colon);
  return *this;
}

JsonMemberWriter& JsonMemberWriter::Bytes(std::string_view name, std::string_view bytes) {
  if (!first_) out_->append(layout_.between);
  first_ = false;
  AppendBytesMembers(name, bytes, out_, layout_);
  return *this;
}

JsonMemberWriter& JsonMemberWriter::Text(std::string_view name, std::string_view text) {
  Name(name);
  AppendJsonString(text, out_);
  return *this;
}

JsonMemberWriter& JsonMemberWriter::Number(std::string_view name, uint64_t value) {
  Name(name);
  out_->append(std::to_string(value));
  return *this;
}

JsonMemberWriter& JsonMemberWriter::Boolean(std::string_view name, bool value) {
  Name(name);
  out_->append(value ? "true" : "false");
  return *this;
}

bool JsonObjectReader::Start(std::string* error) {
  started_ = true;
  SkipSpace();
  if (at_ == size_) return Fail(error, "not valid JSON");
  // Any other value is refused here, however deep it nests.
  if (line_[at_] != '{')
    return Fail(error, std::string("[\"-0123456789").find(line_[at_]) != std::string::npos
                           ? "not a JSON object"
                           : "not valid JSON");
  ++at_;
  SkipSpace();
  if (at_ < size_ && line_[at_] == '}') {
    ++at_;
    ended_ = true;
  }
  return true;
}

// Decodes the escape at at_ (its backslash) to `*out`, which it moves past
// what it wrote; false when it is none JSON allows.
bool JsonObjectReader::TakeEscape(char** out) {
  if (at_ + 1 == size_) return false;
  if (const char byte = ShortEscapeByte(line_[at_ + 1])) {
    *(*out)++ = byte;
    at_ += 2;
    return true;
  }
  char32_t codePoint = 0;
  const std::string_view rest(line_ + at_ + 1, size_ - at_ - 1);
  const size_t length = line_[at_ + 1] == 'u' ? ReadUnicodeEscape(rest, &codePoint) : 0;
  if (length == 0) return false;
  *out += PutUtf8(codePoint, *out);
  at_ += 1 + length;
  return true;
}

// Reads the string that starts at at_ (its opening quote) and decodes it in
// place, from the byte after that quote on; false for anything JSON does not
// allow in a string, or text that is not UTF-8.
bool JsonObjectReader::ReadString(std::string_view* text) {
  ++at_;
  char* const begin = line_ + at_;
  char* out = begin;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(line_);
  for (;;) {
    bool high = false;
    const size_t run = EndOfStringRun(data, at_, size_, &high);
    const std::string_view bytes(line_ + at_, run - at_);
    if (high && !IsValidUtf8(bytes)) return false;
    if (out != bytes.data()) std::memmove(out, bytes.data(), bytes.size());
    out += bytes.size();
    at_ = run;
    if (at_ == size_ || data[at_] < 0x20) return false;
    if (data[at_] == '"') {
      ++at_;
      *text = std::string_view(begin, static_cast<size_t>(out - begin));
      return true;
    }
    if (!TakeEscape(&out)) return false;
  }
}

bool JsonObjectReader::NextName(std::string_view* name, std::string* error) {
  if (!started_ && !Start(error)) return false;
  SkipSpace();
  if (ended_) return at_ == size_ ? false : Fail(error, "not valid JSON");
  if (at_ == size_ || line_[at_] != '"' || !ReadString(name)) return Fail(error, "not valid JSON");
  SkipSpace();
  if (at_ == size_ || line_[at_] != ':') return Fail(error, "not valid JSON");
  ++at_;
  SkipSpace();
  return true;
}

bool JsonObjectReader::ReadValue(std::string_view* value, bool* isString, std::string* error) {
  *isString = at_ < size_ && line_[at_] == '"';
  if (!*isString) {
    // No value but a string is of any use, and reading stops at it.
    ended_ = true;
    at_ = size_;
    return true;
  }
  if (!ReadString(value)) return Fail(error, "not valid JSON");
  SkipSpace();
  if (at_ < size_ && line_[at_] == ',') {
    ++at_;
    return true;
  }
  if (at_ < size_ && line_[at_] == '}') {
    ++at_;
    ended_ = true;
    return true;
  }
  return Fail(error, "not valid JSON");
}

namespace {

// The string whose text starts at `at` when it ends at its first stop, with
// valid UTF-8: where its closing quote is; 0 otherwise.
size_t UnescapedStringEnd(const char* line, size_t at, size_t size) {
  bool high = false;
  const size_t end = EndOfStringRun(reinterpret_cast<const unsigned char*>(line), at, size, &high);
  if (end == size || line[end] != '"') return 0;
  if (high && !IsValidUtf8(std::string_view(line + at, end - at))) return 0;
  return end;
}

}  // namespace

bool ReadUnescapedRecord(const char* line, size_t size, std::string_view* key,
                         std::string_view* value) {
  static constexpr std::string_view kOpen = "{\"key\":\"";
  static constexpr std::string_view kBetween = "\",\"value\":\"";
  static constexpr std::string_view kClose = "\"}";
  const std::string_view text(line, size);
  if (text.substr(0, kOpen.size()) != kOpen) return false;
  const size_t keyEnd = UnescapedStringEnd(line, kOpen.size(), size);
  if (keyEnd == 0 || text.substr(keyEnd, kBetween.size()) != kBetween) return false;
  const size_t valueStart = keyEnd + kBetween.size();
  const size_t valueEnd = UnescapedStringEnd(line, valueStart, size);
  if (valueEnd == 0 || text.substr(valueEnd) != kClose) return false;
  *key = text.substr(kOpen.size(), keyEnd - kOpen.size());
  *value = text.substr(valueStart, valueEnd - valueStart);
  return true;
}

bool BytesOfMembers(std::string_view name, const std::string_view* text, std::string_view* exact,
                    std::string_view* bytes, std::string* error) {
  if (exact == nullptr) {
    if (text == nullptr) return Fail(error, "no \"" + std::string(name) + "\"");
    *bytes = *text;
    return true;
  }
  const std::string textName = "\"" + std::string(name) + "\"";
  const std::string exactName = "\"" + std::string(name) + kBytesSuffix + "\"";
  size_t size = exact->size();
  if (!Base64DecodeInPlace(const_cast<char*>(exact->data()), &size))
    return Fail(error, exactName + " is not a base64 string");
  *exact = exact->substr(0, size);
  if (text == nullptr) return Fail(error, "no " + textName + " beside " + exactName);
  if (IsValidUtf8(*exact))
    return Fail(error, exactName + " holds UTF-8 text, which dump --json writes without it");
  if (!IsWithReplacementCharacters(*exact, *text))
    return Fail(error, exactName + " does not hold the bytes of " + textName);
  *bytes = *exact;
  return true;
}

}  // namespace tqcli
