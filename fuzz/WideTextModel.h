// A plain model of the wide-text value: the header letters and the text in
// UTF-8 that the wide-text writer stores for a blob and its count.
#ifndef TQINDEX_FUZZ_WIDETEXTMODEL_H
#define TQINDEX_FUZZ_WIDETEXTMODEL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Whether the writer takes a blob at all.
bool WideBlobAccepted(const void* blob, int count);

// The line buffer size the writer grows a new object's buffer to.
int WideBufferSize(const uint8_t* blob, int count);

// Whether the blob's last whole unit is zero (no warning then).
bool WideBlobTerminated(const uint8_t* blob, int count);

// The value stored for an accepted blob: eight letters for bytes 0 to 3,
// then the UTF-8 form of the units from byte 8 up to the first zero unit or
// through the last whole unit, CR and LF turned into spaces, cut to fit a
// buffer of `bufferSize` bytes with its terminating zero.
std::string WideValue(const uint8_t* blob, int count, int bufferSize);

// Header byte `index` as a reader gets it back from the letters.
unsigned DecodedHeaderByte(const std::string& letters, size_t index);

}  // namespace fuzz

#endif  // TQINDEX_FUZZ_WIDETEXTMODEL_H
