// Making an index metadata file ready for appending: its descriptor appends
// at the file's end whatever others wrote, and a record that a crash or a
// failed write cut short is ended before the next record follows it.
#ifndef TQINDEX_APPENDEND_H
#define TQINDEX_APPENDEND_H

#include <cstddef>

namespace tqindex {

// Sets O_APPEND on the descriptor of a regular file; a device has no end to
// append at and is left as it is. False, with errno, when it cannot.
bool AppendAtEnd(int descriptor);

// What to write at the end of a file before the next record, so that the
// record starts a line of its own and no key line before it pairs with it.
struct EndingBytes {
  const char* bytes;  // "", "\r\n" or "\r\n\r\n"
  size_t length;
  int error;  // errno when the end could not be read; 0 otherwise
};

// Reads the file's last line backwards from its end, at most that line and
// the chunk it starts in. A cut line (the last byte is not LF) gets CR LF; a
// last line that is a key line then gets one more CR LF, an empty line that a
// walk drops together with the key line. An empty file, one that ends with
// any other whole line, and anything but a regular file get nothing. When
// the end cannot be read both CR LF pairs are given, which end whatever is
// there harmlessly: readers pass over empty lines.
EndingBytes EndingBeforeAppend(int descriptor);

}  // namespace tqindex

#endif  // TQINDEX_APPENDEND_H
