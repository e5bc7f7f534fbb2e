// Stand-in for the host's wide text to UTF-8 conversion.
#include "TqUnicode.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "Utf8Form.h"

namespace {

using tqlib::kLongestForm;

// The last units of a text are stored byte by byte, and so exactly; with
// the zero byte they write over the scratch bytes that the bulk encoder may
// leave after its output, so no byte after the text's zero byte changes.
constexpr size_t kExactTail = tqlib::kBulkScratch - 1;

// Stores the form of `unit` when it fits in `room` bytes; returns its
// length, or 0 when it does not fit.
size_t EncodeIfItFits(wchar_t unit, char* target, size_t room) {
  size_t length;
  const uint32_t form = tqlib::Form(tqlib::ScalarValue(unit), &length);
  if (length > room) return 0;
  for (size_t i = 0; i < length; ++i) target[i] = static_cast<char>(form >> (24 - 8 * i));
  return length;
}

}  // namespace

int ConvertUnicodeToUtf8(wchar_t* source, char* target, int targetSize) {
  if (target == nullptr || targetSize <= 0) return 0;
  // One byte always stays free for the terminating zero.
  const size_t room = static_cast<size_t>(targetSize) - 1;
  size_t written = 0;
  if (source != nullptr) {
    const size_t count = std::wcslen(source);
    size_t done = 0;
    // Units are encoded one at a time, each checked, while the rest might
    // not fit; from the unit on where every one left would fit in its
    // longest form (at once, in a target as large as writers make it) the
    // bulk goes without checks, and the last units again one at a time.
    bool fits = true;
    while (done < count && room - written < kLongestForm * (count - done)) {
      const size_t length = EncodeIfItFits(source[done], target + written, room - written);
      if (length == 0) {
        fits = false;
        break;
      }
      written += length;
      ++done;
    }
    if (fits && count - done > kExactTail) {
      const size_t bulk = count - done - kExactTail;
      written += tqlib::EncodeBulk(source + done, bulk, target + written);
      done += bulk;
    }
    for (; fits && done < count; ++done)
      written += EncodeIfItFits(source[done], target + written, room - written);
  }
  target[written] = '\0';
  return static_cast<int>(written);
}
