#include "output/Utf8.h"

#include "output/TextGroups.h"
#include "output/TextPieces.h"

namespace tqcli {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence that `lead` starts, and the bits it carries; 0 for
// a byte that cannot start one.
size_t SequenceLength(unsigned char lead, char32_t* bits) {
  if (lead < 0x80) {
    *bits = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    *bits = lead & 0x1F;
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    *bits = lead & 0x0F;
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    *bits = lead & 0x07;
    return 4;
  }
  return 0;
}

// The smallest code point that needs `length` bytes; anything below is an
// overlong form.
char32_t SmallestFor(size_t length) {
  static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  return kSmallest[length];
}

bool IsScalarValue(char32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// The bytes that may follow `lead` as the second of a valid sequence, and
// how many continuation bytes its sequence has; 0 of them for a byte that
// starts none.
struct SequenceStart {
  unsigned char lowest;
  unsigned char highest;
  size_t continuations;
};

SequenceStart StartOf(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {0x80, 0xBF, 1};
  if (lead == 0xE0) return {0xA0, 0xBF, 2};
  if (lead == 0xED) return {0x80, 0x9F, 2};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {0x80, 0xBF, 2};
  if (lead == 0xF0) return {0x90, 0xBF, 3};
  if (lead >= 0xF1 && lead <= 0xF3) return {0x80, 0xBF, 3};
  if (lead == 0xF4) return {0x80, 0x8F, 3};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

size_t Utf8InvalidPartAt(const unsigned char* bytes, size_t available) {
  const SequenceStart start = StartOf(bytes[0]);
  if (start.continuations == 0 || available < 2 || bytes[1] < start.lowest ||
      bytes[1] > start.highest)
    return 1;
  size_t length = 2;
  while (length <= start.continuations && length < available && IsContinuation(bytes[length]))
    ++length;
  return length;
}

std::string WithReplacementCharacters(std::string_view bytes) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string text;
  text.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    char32_t codePoint = 0;
    const size_t length =
        data[at] < 0x80 ? 1 : Utf8SequenceAt(data + at, bytes.size() - at, &codePoint);
    if (length > 0) {
      text.append(bytes.data() + at, length);
      at += length;
      continue;
    }
    text += kReplacementCharacter;
    at += Utf8InvalidPartAt(data + at, bytes.size() - at);
  }
  return text;
}

size_t Utf8SequenceAt(const unsigned char* bytes, size_t available, char32_t* codePoint) {
  char32_t bits = 0;
  const size_t length = SequenceLength(bytes[0], &bits);
  if (length == 0 || length > available) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(bytes[i])) return 0;
    bits = (bits << 6) | (bytes[i] & 0x3F);
  }
  if (bits < SmallestFor(length) || !IsScalarValue(bits)) return 0;
  *codePoint = bits;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    if constexpr (kFastByteGroup) {
      // Text that is mostly ASCII passes a group at a time.
      if (at + kByteGroup <= text.size() && HighByteBits(text.data() + at) == 0) {
        at += kByteGroup;
        continue;
      }
    }
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(bytes + at, text.size() - at, &codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

Utf8Decoding DecodeUtf8(std::string_view text) {
  Utf8Decoding result;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(bytes + at, text.size() - at, &codePoint);
    if (length == 0) {
      result.invalidAt = at;
      return result;
    }
    result.codePoints.push_back(codePoint);
    at += length;
  }
  return result;
}

size_t PutUtf8(char32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

// Every byte but a continuation byte starts a character or a part that is no
// UTF-8, and a character is four bytes at most: the piece ends before the
// last such byte among the four before `wanted`, or at `wanted` when that
// byte is a continuation byte that belongs to no character.
size_t PieceEnd(std::string_view bytes, size_t wanted) {
  if (bytes.size() <= wanted) return bytes.size();
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t end = wanted; end > 0 && end + 3 >= wanted; --end)
    if (!IsContinuation(data[end])) return end;
  return wanted;
}

void AppendUtf8(char32_t codePoint, std::string* bytes) {
  char utf8[4];
  bytes->append(utf8, PutUtf8(codePoint, utf8));
}

}  // namespace tqcli
