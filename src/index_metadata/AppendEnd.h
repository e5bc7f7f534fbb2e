// Making an index metadata file ready for appending: its descriptor appends
// at the file's end whatever others wrote, and a tail that a write which
// never completed left behind is settled before the next record follows it.
#ifndef TQINDEX_APPENDEND_H
#define TQINDEX_APPENDEND_H

#include <sys/uio.h>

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
  bool growing;     // not cut: the file kept growing, a write still in progress
};

// Cuts off, with ftruncate, what a write that never completed left at the
// end of a regular file of `size` bytes, so that the next record is read
// as one and no cut record ever reads back: first a run of zero bytes (a
// power loss that kept the file's size but not its data), then a last line
// without LF (a record cut short), then every key line left at the end
// (its value line was cut, and it would take the next record's key line
// for its value). No other whole line is cut. Reads from the end back
// only as far as those bytes go.
//
// A writer that takes no lock may be in the middle of its write, so a tail
// is cut only once the file's size stayed the same over a short wait; a
// file that keeps growing is left as it is (`growing`), to be judged again
// at the next hand-over. A file that ends with a zero byte is cut at once.
TailSettlement SettleTail(int descriptor, long long size);

// What a write of records at the end of the file got done.
struct AppendedBytes {
  size_t written;  // bytes that reached the file
  int error;       // errno of the write that failed; 0 when all were written
};

// Writes the `count` pieces at the end of the file through the descriptor,
// which appends, repeating the write only for what a short write left.
AppendedBytes WriteAtEnd(int descriptor, iovec* pieces, int count);

// After a failed WriteAtEnd: cuts off the last `bytes` bytes that it wrote,
// the start of a record that did not complete, so that no cut record reads
// back. Only while the file still ends where that write left it: bytes
// written after it are another writer's. False, with errno, when it could
// not cut.
bool CutBackUnfinished(int descriptor, size_t bytes);

}  // namespace tqindex

#endif  // TQINDEX_APPENDEND_H
