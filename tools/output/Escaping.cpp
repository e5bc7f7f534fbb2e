#include "output/Escaping.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "output/EscapedCodePoints.h"
#include "output/HexDigits.h"
#include "output/TextGroups.h"
#include "output/Utf8.h"

namespace tqcli {

namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Bytes below 0x80 that stand for themselves.
bool IsPlainAscii(unsigned char byte) { return !IsControl(byte) && byte != '\\' && byte < 0x80; }

void AppendHex(unsigned char byte, std::string* out) {
  const char escape[4] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
  out->append(escape, sizeof escape);
}

// The bytes that have an escape of one letter.
struct LetterEscape {
  char letter;
  char byte;
};
const LetterEscape kLetterEscapes[] = {{'\\', '\\'}, {'t', '\t'}, {'r', '\r'}, {'n', '\n'}};

void AppendEscapedAscii(unsigned char byte, std::string* out) {
  for (const LetterEscape& escape : kLetterEscapes) {
    if (static_cast<unsigned char>(escape.byte) != byte) continue;
    const char letter[2] = {'\\', escape.letter};
    out->append(letter, sizeof letter);
    return;
  }
  AppendHex(byte, out);
}

bool IsC1Control(char32_t codePoint) { return codePoint >= 0x80 && codePoint <= 0x9F; }

// "\u{hhhh}", with more digits only where the code point needs them.
void AppendCodePointEscape(char32_t codePoint, std::string* out) {
  int digits = 4;
  while (digits < 6 && (codePoint >> (4 * digits)) != 0) ++digits;
  char escape[10] = {'\\', 'u', '{'};
  size_t length = 3;
  for (int digit = digits - 1; digit >= 0; --digit)
    escape[length++] = kHexDigits[(codePoint >> (4 * digit)) & 0x0F];
  escape[length++] = '}';
  out->append(escape, length);
}

// Which bytes stand for themselves: with `keepBackslash`, a backslash too.
bool StandsAsItIs(unsigned char byte, bool keepBackslash) {
  return IsPlainAscii(byte) || (keepBackslash && byte == '\\');
}

// The end of the bytes from `at` on that stand as they are, a group at a
// time where it can.
size_t EndOfShownBytes(const unsigned char* data, size_t at, size_t size, bool keepBackslash) {
  // Messages keep their backslashes; they are short, and take the loop.
  if constexpr (kFastByteGroup) {
    if (!keepBackslash && size >= kByteGroup)
      return EndOfRunByGroups(data, at, size, PlainOutputStopBits);
  }
  while (at < size && StandsAsItIs(data[at], keepBackslash)) ++at;
  return at;
}

// The escaped form of `bytes`; see the header. `keepBackslash` leaves
// backslashes as they are, for text whose parts were escaped already.
void AppendWithEscapes(std::string_view bytes, bool keepBackslash, std::string* out) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t at = 0;
  while (at < size) {
    const size_t run = EndOfShownBytes(data, at, size, keepBackslash);
    out->append(bytes.data() + at, run - at);
    at = run;
    if (at == size) break;
    if (data[at] < 0x80) {
      AppendEscapedAscii(data[at], out);
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(data + at, size - at, &codePoint);
    if (length == 0 || IsC1Control(codePoint)) {
      const size_t escapedBytes = length == 0 ? 1 : length;
      for (size_t i = 0; i < escapedBytes; ++i) AppendHex(data[at + i], out);
      at += escapedBytes;
      continue;
    }
    if (IsEscapedCodePoint(codePoint))
      AppendCodePointEscape(codePoint, out);
    else
      out->append(bytes.data() + at, length);
    at += length;
  }
}

bool Refuse(std::string* what, size_t* at, std::string why, size_t where) {
  *what = std::move(why);
  *at = where;
  return false;
}

// The code point of "\u{h...}" at the start of `escape`, and the escape's
// length; 0 when it is not one of a Unicode scalar value.
size_t TakeCodePointEscape(std::string_view escape, char32_t* codePoint) {
  if (escape.size() < 4 || escape[2] != '{') return 0;
  char32_t value = 0;
  size_t at = 3;
  for (; at < escape.size() && at < 3 + 6 && HexDigitValue(escape[at]) >= 0; ++at)
    value = value * 16 + static_cast<char32_t>(HexDigitValue(escape[at]));
  if (at == 3 || at == escape.size() || escape[at] != '}') return 0;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return at + 1;
}

// Writes what the escape at the start of `escape` (its backslash first)
// stands for to `out`, `*written` bytes, never more than the escape's own;
// returns the escape's length, or 0 with `why` set when it is none.
size_t TakeEscape(std::string_view escape, char* out, size_t* written, std::string* why) {
  *written = 1;
  if (escape.size() == 1) {
    *why = "backslash at the end";
    return 0;
  }
  for (const LetterEscape& letter : kLetterEscapes) {
    if (escape[1] != letter.letter) continue;
    *out = letter.byte;
    return 2;
  }
  if (escape[1] == 'x') {
    const int high = escape.size() > 2 ? HexDigitValue(escape[2]) : -1;
    const int low = escape.size() > 3 ? HexDigitValue(escape[3]) : -1;
    if (high >= 0 && low >= 0) {
      *out = static_cast<char>(high * 16 + low);
      return 4;
    }
    *why = "\\x without two hex digits";
    return 0;
  }
  if (escape[1] == 'u') {
    char32_t codePoint = 0;
    const size_t length = TakeCodePointEscape(escape, &codePoint);
    if (length > 0) *written = PutUtf8(codePoint, out);
    if (length == 0) *why = "\\u without {} around the hex digits of a Unicode scalar value";
    return length;
  }
  *why = "unknown escape \\" + Escaped(escape.substr(1, 1));
  return 0;
}

// The first TAB or LF in [from, to); `to` when there is none.
const char* FirstUnescapedBreak(const char* from, const char* to) {
  const void* tab = std::memchr(from, '\t', static_cast<size_t>(to - from));
  const char* end = tab != nullptr ? static_cast<const char*>(tab) : to;
  const void* lineFeed = std::memchr(from, '\n', static_cast<size_t>(end - from));
  return lineFeed != nullptr ? static_cast<const char*>(lineFeed) : end;
}

}  // namespace

bool IsEscapedCodePoint(char32_t codePoint) {
  const CodePointRange* const end = std::end(kEscapedCodePoints);
  const CodePointRange* const range =
      std::upper_bound(std::begin(kEscapedCodePoints), end, codePoint,
                       [](char32_t value, const CodePointRange& r) { return value < r.first; });
  return range != std::begin(kEscapedCodePoints) && codePoint <= (range - 1)->last;
}

void AppendEscaped(std::string_view bytes, std::string* out) {
  AppendWithEscapes(bytes, false, out);
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendEscaped(bytes, &out);
  return out;
}

std::string WithoutControls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  AppendWithEscapes(message, true, &out);
  return out;
}

bool Unescape(std::string_view text, std::string* bytes, std::string* what, size_t* at) {
  bytes->assign(text);
  size_t size = bytes->size();
  if (!UnescapeInPlace(bytes->data(), &size, what, at)) return false;
  bytes->resize(size);
  return true;
}

// What an escape stands for is never longer than the escape, so the bytes
// are written behind the escapes still to be read.
bool UnescapeInPlace(char* text, size_t* size, std::string* what, size_t* at) {
  const char* const end = text + *size;
  char* out = text;
  for (const char* in = text; in < end;) {
    const void* backslash = std::memchr(in, '\\', static_cast<size_t>(end - in));
    const char* runEnd = backslash != nullptr ? static_cast<const char*>(backslash) : end;
    const char* broken = FirstUnescapedBreak(in, runEnd);
    if (broken != runEnd)
      return Refuse(what, at, *broken == '\t' ? "unescaped TAB" : "unescaped line feed",
                    static_cast<size_t>(broken - text));
    if (out != in) std::memmove(out, in, static_cast<size_t>(runEnd - in));
    out += runEnd - in;
    in = runEnd;
    if (in == end) break;
    std::string why;
    size_t written = 0;
    const size_t length =
        TakeEscape(std::string_view(in, static_cast<size_t>(end - in)), out, &written, &why);
    if (length == 0) return Refuse(what, at, std::move(why), static_cast<size_t>(in - text));
    out += written;
    in += length;
  }
  *size = static_cast<size_t>(out - text);
  return true;
}

}  // namespace tqcli
