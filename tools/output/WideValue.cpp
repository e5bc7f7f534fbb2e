#include "output/WideValue.h"

#include <climits>
#include <cstring>

#include "output/HexDigits.h"
#include "output/Utf8.h"

namespace tqcli {

namespace {

constexpr size_t kHeaderLetters = 8;

// Each header byte is stored as two letters A..P: its low half, then its high.
int HeaderLetterValue(char letter) { return letter >= 'A' && letter <= 'P' ? letter - 'A' : -1; }

}  // namespace

std::optional<WideHeader> ParseWideHeader(const std::string& hexDigits) {
  WideHeader header{};
  if (hexDigits.size() != 2 * header.size()) return std::nullopt;
  for (size_t i = 0; i < header.size(); ++i) {
    const int high = HexDigitValue(hexDigits[2 * i]);
    const int low = HexDigitValue(hexDigits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    header[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return header;
}

std::string WideHeaderHex(const WideHeader& header) {
  std::string hex;
  for (unsigned char byte : header) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}

WideBlob::WideBlob(const WideHeader& header, const std::u32string& codePoints) {
  static_assert(sizeof(wchar_t) == sizeof(WideHeader), "wide units are 32-bit");
  units_.reserve(codePoints.size() + 3);
  wchar_t headerUnit;
  std::memcpy(&headerUnit, header.data(), sizeof headerUnit);
  units_.push_back(headerUnit);
  units_.push_back(0);  // the four bytes the writer does not read
  for (char32_t codePoint : codePoints) units_.push_back(static_cast<wchar_t>(codePoint));
  units_.push_back(0);
}

int WideBlob::count() const {
  const size_t steps = units_.size() * sizeof(wchar_t) / 2;
  // The writer doubles the count in 32-bit arithmetic.
  return steps > static_cast<size_t>(INT_MAX / 2) ? 0 : static_cast<int>(steps);
}

uint64_t WideBlob::storedBytes() const {
  uint64_t bytes = kHeaderLetters;
  for (size_t i = 2; i + 1 < units_.size(); ++i) {
    const auto codePoint = static_cast<char32_t>(units_[i]);
    bytes += codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
  }
  return bytes;
}

std::optional<StoredWideValue> ReadWideValue(std::string_view value) {
  if (value.size() < kHeaderLetters) return std::nullopt;
  StoredWideValue stored{};
  for (size_t i = 0; i < stored.header.size(); ++i) {
    const int low = HeaderLetterValue(value[2 * i]);
    const int high = HeaderLetterValue(value[2 * i + 1]);
    if (low < 0 || high < 0) return std::nullopt;
    stored.header[i] = static_cast<unsigned char>(high * 16 + low);
  }
  stored.text.assign(value.substr(kHeaderLetters));
  // The writer stores valid UTF-8 and turns CR and LF into spaces.
  if (stored.text.find('\r') != std::string::npos || !IsValidUtf8(stored.text)) return std::nullopt;
  return stored;
}

}  // namespace tqcli
