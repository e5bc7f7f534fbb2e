#include "WideTextModel.h"

#include <climits>
#include <cstring>

#include "Utf8Oracle.h"

namespace fuzz {

namespace {

constexpr size_t kUnitBytes = 4;
constexpr size_t kTextOffset = 8;

// The unit at `bytes` as the machine stores a wide character.
int32_t UnitAt(const uint8_t* bytes) {
  int32_t unit;
  // Copying avoids an unaligned read, as the blob is only a byte pointer.
  std::memcpy(&unit, bytes, sizeof unit);
  return unit;
}

uint32_t CodePoint(int32_t unit) {
  // Negative units, surrogates and values past 0x10FFFF become U+FFFD, three bytes in UTF-8.
  const bool scalar = unit >= 0 && unit <= 0x10FFFF && !(unit >= 0xD800 && unit <= 0xDFFF);
  return scalar ? static_cast<uint32_t>(unit) : 0xFFFD;
}

}  // namespace

bool WideBlobAccepted(const void* blob, int count) {
  // Six is three units: eight bytes before the text, then one text unit.
  return blob != nullptr && count >= 6 && count <= INT_MAX / 2;
}

int WideBufferSize(const uint8_t* blob, int count) {
  // A text without a zero unit of its own can fill all 2 × count bytes of
  // the value, so the writer asks for one byte more for its terminator.
  bool ended = false;
  const size_t units = static_cast<size_t>(count / 2);
  for (size_t offset = kTextOffset; offset < units * kUnitBytes; offset += kUnitBytes)
    ended = ended || UnitAt(blob + offset) == 0;
  const int wanted = ended ? 2 * count : 2 * count + 1;
  // Rounds up to whole KiB: count 512 gives 1024 with a zero unit, 2048 without.
  return (wanted + 1023) / 1024 * 1024;
}

bool WideBlobTerminated(const uint8_t* blob, int count) {
  const size_t units = static_cast<size_t>(count / 2);
  return UnitAt(blob + (units - 1) * kUnitBytes) == 0;
}

std::string WideValue(const uint8_t* blob, int count, int bufferSize) {
  std::string value;
  for (size_t i = 0; i < 4; ++i) {
    value += static_cast<char>('A' + blob[i] % 16);
    value += static_cast<char>('A' + blob[i] / 16);
  }
  const size_t units = static_cast<size_t>(count / 2);
  for (size_t offset = kTextOffset; offset < units * kUnitBytes; offset += kUnitBytes) {
    const int32_t unit = UnitAt(blob + offset);
    if (unit == 0) break;
    value += tqtest::Utf8Of(CodePoint(unit));
  }
  if (value.size() > static_cast<size_t>(bufferSize) - 1) value.resize(bufferSize - 1);
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

unsigned DecodedHeaderByte(const std::string& letters, size_t index) {
  const unsigned low = static_cast<unsigned char>(letters[2 * index]) - 'A';
  const unsigned high = static_cast<unsigned char>(letters[2 * index + 1]) - 'A';
  return low + 16 * high;
}

}  // namespace fuzz
