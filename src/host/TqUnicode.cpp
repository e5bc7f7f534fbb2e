// Stand-in for the host's wide text to UTF-8 conversion.
#include "TqUnicode.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Every unit takes at most this many bytes in UTF-8.
constexpr int kLongestForm = 4;

uint32_t ScalarValue(wchar_t unit) {
  // wchar_t is 32 bits here; a negative unit, taken as unsigned, lies far
  // above U+10FFFF.
  const uint32_t value = static_cast<uint32_t>(unit);  // NOLINT(bugprone-signed-char-misuse)
  if (value > 0x10FFFF || value - 0xD800 < 0x800) return kReplacement;
  return value;
}

// A unit of one byte in UTF-8, the zero that ends the text excluded: U+0001
// to U+007F lie below 0x7F after one is taken off, and the zero wraps round.
bool IsAscii(wchar_t unit) { return static_cast<uint32_t>(unit) - 1 < 0x7F; }

// Copies the run of ASCII units at `source`, at most `limit` of them, one
// byte each; returns how many. Text is mostly ASCII, so the run is taken
// four units a time, each checked before the next is read: nothing after the
// terminating zero is read.
size_t CopyAsciiRun(const wchar_t* source, char* target, size_t limit) {
  size_t done = 0;
  for (; limit - done >= 4; done += 4) {
    for (size_t i = 0; i < 4; ++i) {
      if (!IsAscii(source[done + i])) return done + i;
      target[done + i] = static_cast<char>(source[done + i]);
    }
  }
  while (done < limit && IsAscii(source[done])) {
    target[done] = static_cast<char>(source[done]);
    ++done;
  }
  return done;
}

int EncodedLength(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

// Stores the UTF-8 form of `cp`; returns its length.
int Encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Encodes the units from `*unit` on while every one is sure to fit, that is
// while `room` holds the longest form: other units than ASCII, and single
// ASCII units among them, as the spaces between words of other scripts.
// Stops at the end of the text and at two ASCII units in a row, a run for
// CopyAsciiRun. Returns the bytes written; `*unit` is then the next unit.
int EncodeMixedRun(const wchar_t** unit, char* target, int room) {
  const wchar_t* next = *unit;
  int written = 0;
  while (room - written >= kLongestForm && next[0] != 0) {
    if (IsAscii(next[0])) {
      if (IsAscii(next[1])) break;  // next[0] is not the end, so next[1] exists
      target[written++] = static_cast<char>(next[0]);
    } else {
      written += Encode(ScalarValue(next[0]), target + written);
    }
    ++next;
  }
  *unit = next;
  return written;
}

// Encodes the units from `unit` on one by one while each fits in `room`.
int EncodeWhileItFits(const wchar_t* unit, char* target, int room) {
  int written = 0;
  for (; *unit != 0; ++unit) {
    const uint32_t cp = ScalarValue(*unit);
    if (EncodedLength(cp) > room - written) break;
    written += Encode(cp, target + written);
  }
  return written;
}

}  // namespace

// NOLINTNEXTLINE(readability-non-const-parameter): the host's own signature
int ConvertUnicodeToUtf8(wchar_t* source, char* target, int targetSize) {
  if (target == nullptr || targetSize <= 0) return 0;
  // One byte always stays free for the terminating zero.
  const int room = targetSize - 1;
  int written = 0;
  if (source != nullptr) {
    // Runs of ASCII, the common case, are copied without the general
    // encoder, and runs of other units without a check of room for each;
    // the last few bytes of room are filled one unit at a time.
    const wchar_t* unit = source;
    while (*unit != 0 && room - written >= kLongestForm) {
      const size_t run = CopyAsciiRun(unit, target + written, static_cast<size_t>(room - written));
      unit += run;
      written += static_cast<int>(run);
      written += EncodeMixedRun(&unit, target + written, room - written);
    }
    written += EncodeWhileItFits(unit, target + written, room - written);
  }
  target[written] = '\0';
  return written;
}
