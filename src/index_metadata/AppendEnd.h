// Making an index metadata file ready for appending: its descriptor appends
// at the file's end whatever others wrote, and a tail that a write which
// never completed left behind is settled before the next record follows it.
#ifndef TQINDEX_APPENDEND_H
#define TQINDEX_APPENDEND_H

#include <cstddef>

namespace tqindex {

// Sets O_APPEND on the descriptor of a regular file; a device has no end to
// append at and is left as it is. False, with errno, when it cannot.
bool AppendAtEnd(int descriptor);

// What SettleTail did to a file of `size` bytes.
struct TailSettlement {
  long long end;    // the file's size afterwards
  long long cut;    // bytes cut off its end
  int error;        // errno when the tail could not be read or cut; else 0
  bool readFailed;  // the error came from reading, not from cutting
};

// Cuts off, with ftruncate, what a write that never completed left at the
// end of a regular file of `size` bytes, so that the next record is read
// as one and no cut record ever reads back: first a run of zero bytes (a
// power loss that kept the file's size but not its data), then a last line
// without LF (a record cut short), then every key line left at the end
// (its value line was cut, and it would take the next record's key line
// for its value). No other whole line is cut. Reads from the end back
// only as far as those bytes go. Callers hold the appenders' lock, so that
// no writer is still writing what is cut.
TailSettlement SettleTail(int descriptor, long long size);

// For appending without the lock, where cutting could take another
// writer's bytes still in progress: what to write at the end of the file
// instead, so that the next record starts a line of its own and no key
// line before it pairs with it.
struct EndingBytes {
  const char* bytes;  // "", "\r\n" or "\r\n\r\n"
  size_t length;
  int error;  // errno when the end could not be read; 0 otherwise
};

// A cut line (the last byte is not LF) gets CR LF; a last line that is a
// key line then gets one more CR LF, an empty line that a walk drops
// together with the key line. An empty file, one that ends with any other
// whole line, and anything but a regular file get nothing.
EndingBytes EndingBeforeAppend(int descriptor);

}  // namespace tqindex

#endif  // TQINDEX_APPENDEND_H
