// Wide text (32-bit units) to UTF-8.
#ifndef TQLIB_TQUNICODE_H
#define TQLIB_TQUNICODE_H

#include <cstddef>

#include "TqLibExport.h"

// Writes the UTF-8 form of the zero-terminated `source`, then a zero byte,
// into `target`, never using more than `targetSize` bytes. Units that are no
// Unicode scalar value become U+FFFD. When room runs out the output ends after
// the last whole character. Returns the number of bytes written before the
// zero byte; writes nothing when `targetSize` is 0 or less.
TQLIB_EXPORT int ConvertUnicodeToUtf8(wchar_t* source, char* target, int targetSize);

#endif  // TQLIB_TQUNICODE_H
