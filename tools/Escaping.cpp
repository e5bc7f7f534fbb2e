#include "Escaping.h"

#include "Utf8.h"

namespace tqcli {

namespace {

const char kHexDigits[] = "0123456789abcdef";

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Bytes below 0x80 that stand for themselves.
bool IsPlainAscii(unsigned char byte) { return !IsControl(byte) && byte != '\\' && byte < 0x80; }

void AppendHex(unsigned char byte, std::string* out) {
  const char escape[4] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
  out->append(escape, sizeof escape);
}

void AppendEscapedAscii(unsigned char byte, std::string* out) {
  switch (byte) {
    case '\\':
      out->append("\\\\");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\n':
      out->append("\\n");
      return;
    default:
      AppendHex(byte, out);
  }
}

bool IsC1Control(char32_t codePoint) { return codePoint >= 0x80 && codePoint <= 0x9F; }

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

bool Refuse(std::string* what, size_t* at, std::string why, size_t where) {
  *what = std::move(why);
  *at = where;
  return false;
}

}  // namespace

void AppendEscaped(std::string_view bytes, std::string* out) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t at = 0;
  while (at < size) {
    size_t run = at;
    while (run < size && IsPlainAscii(data[run])) ++run;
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
    out->append(bytes.data() + at, length);
    at += length;
  }
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendEscaped(bytes, &out);
  return out;
}

bool Unescape(std::string_view text, std::string* bytes, std::string* what, size_t* at) {
  bytes->clear();
  bytes->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    if (byte == '\t') return Refuse(what, at, "unescaped TAB", i);
    if (byte == '\n') return Refuse(what, at, "unescaped line feed", i);
    if (byte != '\\') {
      bytes->push_back(byte);
      continue;
    }
    if (i + 1 == text.size()) return Refuse(what, at, "backslash at the end", i);
    switch (text[i + 1]) {
      case '\\':
        bytes->push_back('\\');
        break;
      case 't':
        bytes->push_back('\t');
        break;
      case 'r':
        bytes->push_back('\r');
        break;
      case 'n':
        bytes->push_back('\n');
        break;
      case 'x': {
        const int high = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        const int low = i + 3 < text.size() ? HexValue(text[i + 3]) : -1;
        if (high < 0 || low < 0) return Refuse(what, at, "\\x without two hex digits", i);
        bytes->push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return Refuse(what, at, "unknown escape \\" + Escaped(text.substr(i + 1, 1)), i);
    }
    ++i;
  }
  return true;
}

}  // namespace tqcli
