// The wide-text value of a record, both ways: the blob that the library's
// wide-text writer takes, and the reading of a stored value as its header
// bytes and text.
#ifndef TQINDEX_TOOLS_WIDEVALUE_H
#define TQINDEX_TOOLS_WIDEVALUE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqcli {

using WideHeader = std::array<unsigned char, 4>;

// Eight hex digits, either case, as the four header bytes in the order given
// ("12345678" is 12 34 56 78). Nothing else is accepted.
std::optional<WideHeader> ParseWideHeader(const std::string& hexDigits);

// The header bytes as eight lower-case hex digits.
std::string WideHeaderHex(const WideHeader& header);

// The writer's blob: [4 header bytes][4 zero bytes][one 32-bit unit per code
// point][a zero unit]. Held in wide units so that the text is aligned as the
// converter reads it.
class WideBlob {
 public:
  WideBlob(const WideHeader& header, const std::u32string& codePoints);
  void* data() { return units_.data(); }
  // The blob's size in 2-byte steps, as the writer counts it; 0 when the
  // text is too long for that count.
  int count() const;
  // The bytes of the value that the writer stores for it: the header's
  // letters and the text in UTF-8.
  uint64_t storedBytes() const;

 private:
  std::vector<wchar_t> units_;
};

// A stored value read back: the header bytes that its first eight letters
// stand for, and the text after them.
struct StoredWideValue {
  WideHeader header;
  std::string text;
};

// Reads `value` as a wide-text value when the wide-text writer stores
// exactly these bytes for some header and text: eight letters A..P, then
// valid UTF-8 without CR. Nullopt otherwise.
std::optional<StoredWideValue> ReadWideValue(std::string_view value);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_WIDEVALUE_H
