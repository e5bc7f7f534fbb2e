#include "WideText.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "TqUnicode.h"
#include "common/ByteMasks.h"
#include "port/Port.h"

namespace tqindex {

namespace {

static_assert(sizeof(wchar_t) == kWideUnitBytes, "wide characters are 32-bit units");

// Units converted per call when the text has no zero unit of its own.
constexpr size_t kChunkUnits = 256;
// The start of a text fetched ahead of its conversion.
constexpr size_t kCacheLine = 64;
constexpr size_t kPrefetchBytes = 4 * kCacheLine;

// The longest UTF-8 form of one unit, U+FFFD for invalid ones included.
constexpr size_t kMaxUtf8Bytes = 4;

// The blob is aligned for wchar_t (the converter reads it as such), so the
// system library's search serves.
const unsigned char* FindZeroUnit(const unsigned char* text, size_t unitCount) {
  const wchar_t* units = reinterpret_cast<const wchar_t*>(text);
  return reinterpret_cast<const unsigned char*>(std::wmemchr(units, L'\0', unitCount));
}

}  // namespace

void EncodeHeaderLetters(const unsigned char* header, char* letters) {
  for (size_t i = 0; i < kWideHeaderBytes; ++i) {
    letters[2 * i] = static_cast<char>('A' + (header[i] & 0x0F));
    letters[2 * i + 1] = static_cast<char>('A' + (header[i] >> 4));
  }
}

bool IsZeroUnit(const unsigned char* unit) {
  wchar_t value;
  std::memcpy(&value, unit, sizeof value);
  return value == 0;
}

bool TextEndsInBlob(const unsigned char* text, size_t unitCount) {
  // The conversion reads the text from its start next: asked for now, its
  // first bytes come from memory while the last unit is on its way too.
  const size_t textBytes = unitCount * kWideUnitBytes;
  for (size_t at = 0; at < textBytes && at < kPrefetchBytes; at += kCacheLine)
    __builtin_prefetch(text + at);
  // A zero last unit, the usual case, ends the text within the blob without
  // a search for the first one.
  if (unitCount > 0 && IsZeroUnit(text + (unitCount - 1) * kWideUnitBytes)) return true;
  return FindZeroUnit(text, unitCount) != nullptr;
}

size_t ConvertBoundedWideText(unsigned char* text, size_t unitCount, bool endsInBlob, char* target,
                              int targetSize) {
  if (targetSize <= 0) return 0;
  if (endsInBlob) {
    const int converted =
        ConvertUnicodeToUtf8(reinterpret_cast<wchar_t*>(text), target, targetSize);
    // The host promises only the zero byte within targetSize; a count that
    // does not point at a zero says nothing.
    if (converted >= 0 && converted < targetSize && target[converted] == '\0')
      return static_cast<size_t>(converted);
    return static_cast<size_t>(targetSize) - 1;
  }
  // No terminator inside the blob: feed the converter zero-terminated copies
  // of the units, a chunk at a time, so that it never reads past the blob.
  target[0] = '\0';
  wchar_t chunk[kChunkUnits + 1];
  size_t done = 0;
  int written = 0;
  while (done < unitCount) {
    size_t take = unitCount - done < kChunkUnits ? unitCount - done : kChunkUnits;
    std::memcpy(chunk, text + done * kWideUnitBytes, take * kWideUnitBytes);
    chunk[take] = 0;
    // A chunk that might not fit whole is the last one converted, so that the
    // output never skips characters and then goes on after them.
    const bool mayRunOut = static_cast<size_t>(targetSize - written - 1) < take * kMaxUtf8Bytes;
    ConvertUnicodeToUtf8(chunk, target + written, targetSize - written);
    written += static_cast<int>(std::strlen(target + written));
    done += take;
    if (mayRunOut) break;
  }
  return static_cast<size_t>(written);
}

namespace {

constexpr size_t kNoZeroByte = SIZE_MAX;

// Turns the LF and CR bytes of the window at `window` into spaces, taking
// the bytes up to CR from the window's mask, without a new search after
// each; returns the index in the window of its zero byte, where the text
// ends, or kNoZeroByte.
inline size_t ReplaceInWindow(char* window) {
  for (uint64_t low = port::BytesAtMost(window, '\r'); low != 0; low &= low - 1) {
    const size_t i = static_cast<size_t>(__builtin_ctzll(low));
    if (window[i] == '\0') return i;
    if (window[i] == '\n' || window[i] == '\r') window[i] = ' ';
  }
  return kNoZeroByte;
}

}  // namespace

size_t ReplaceLineBreaks(char* text, size_t end) {
  size_t at = 0;
  // Text holds few bytes up to CR (the line breaks, the zero byte and other
  // control bytes): a window (port::kByteWindow bytes compared at once into a
  // mask) without one is passed over in one test.
  if (port::kFastByteWindow) {
    for (; end - at >= port::kByteWindow; at += port::kByteWindow) {
      if (!port::AnyByteAtMost(text + at, '\r')) continue;
      const size_t zero = ReplaceInWindow(text + at);
      if (zero != kNoZeroByte) return at + zero;
    }
  }
  for (;; ++at) {
    at += FindLineBreakOrZero(text + at, end - at);
    if (at == end || text[at] == '\0') return at;
    text[at] = ' ';
  }
}

}  // namespace tqindex
