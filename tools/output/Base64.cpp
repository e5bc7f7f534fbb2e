#include "output/Base64.h"

#include <cstdint>

namespace tqcli {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char digit) {
  if (digit >= 'A' && digit <= 'Z') return digit - 'A';
  if (digit >= 'a' && digit <= 'z') return digit - 'a' + 26;
  if (digit >= '0' && digit <= '9') return digit - '0' + 52;
  if (digit == '+') return 62;
  if (digit == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                           static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 0x3F];
  }
  const size_t left = bytes.size() - at;
  if (left > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

namespace {

// How many "=" end the last group of four digits.
size_t PaddingOf(std::string_view group) {
  if (group[3] != '=') return 0;
  return group[2] != '=' ? 1 : 2;
}

// Writes the bytes of one group of four digits (`padding` of them "=") to
// `out`, which may be where the group was: it is read first.
bool DecodeGroup(std::string_view group, size_t padding, char* out) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int value = i < 4 - padding ? DigitValue(group[i]) : 0;
    if (value < 0) return false;
    bits = bits << 6 | static_cast<uint32_t>(value);
  }
  // The bits that padding leaves over must be zero, so that every byte
  // string has exactly one form.
  const uint32_t leftOver = padding == 0 ? 0 : padding == 1 ? 0xFF : 0xFFFF;
  if ((bits & leftOver) != 0) return false;
  out[0] = static_cast<char>(bits >> 16);
  if (padding < 2) out[1] = static_cast<char>(bits >> 8 & 0xFF);
  if (padding < 1) out[2] = static_cast<char>(bits & 0xFF);
  return true;
}

}  // namespace

bool Base64Decode(std::string_view text, std::string* bytes) {
  bytes->assign(text);
  size_t size = bytes->size();
  const bool decoded = Base64DecodeInPlace(bytes->data(), &size);
  bytes->resize(decoded ? size : 0);
  return decoded;
}

// Three bytes for every four digits: each group's bytes go behind it.
bool Base64DecodeInPlace(char* text, size_t* size) {
  if (*size % 4 != 0) return false;
  char* out = text;
  for (size_t at = 0; at < *size; at += 4) {
    const std::string_view group(text + at, 4);
    const size_t padding = at + 4 == *size ? PaddingOf(group) : 0;
    if (!DecodeGroup(group, padding, out)) return false;
    out += 3 - padding;
  }
  *size = static_cast<size_t>(out - text);
  return true;
}

}  // namespace tqcli
