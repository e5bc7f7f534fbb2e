// What the library keeps about each stream that appends, and the guard
// around each hand-over of its bytes to the kernel. The object's fields are
// fixed by its ABI, so this lives beside it, found by the stream.
#ifndef TQINDEX_APPENDINGSTREAM_H
#define TQINDEX_APPENDINGSTREAM_H

#include <cstddef>
#include <cstdio>

#include "EvEvent.h"

namespace tqindex {

// Whole records that WriteRecord took and a failed hand-over did not get
// to the file, kept, apart from the stream's buffer, for the next one.
struct KeptRecords {
  char* bytes = nullptr;
  size_t length = 0;
  int error = 0;  // errno of the write that failed
};

// A stream that GoToEnd made append to a regular file.
struct AppendingStream {
  FILE* stream = nullptr;
  // The file's size when this stream last handed bytes over: a file of
  // another size was written by someone else since, and its tail is
  // settled before the next hand-over. -1 when not known.
  long long end = -1;
  // The lock could not be had (GoToEnd logged why): until the next GoToEnd
  // the stream appends without it, settling the tail all the same.
  bool unlocked = false;
  // A hand-over or a settlement failed since the last GoToEnd: WriteRecord
  // takes no record until a GoToEnd succeeds (where the stream's error
  // indicator can be set, it is set too), and every hand-over settles the
  // tail first.
  bool failed = false;
  // The stream came with a fork: the lock of its open file description is
  // its parent's too, so its next hand-over locks a description of its own.
  bool forked = false;
  // That description, -1 while the stream's own serves.
  int lockDescriptor = -1;
  KeptRecords kept;
  // Records that WriteRecord took and that were dropped since, for want of
  // memory to keep them; with the kept ones, what Close reports lost.
  int lostRecords = 0;
  // Where the stream's write buffer is out of reach (port::kWriteAreaKnown
  // false): kWritingStreamBuffer bytes in which its records wait, whole,
  // for the next hand-over, `staged` of them used. Null elsewhere, and when
  // there was no memory for it; each record then goes out by itself.
  char* staging = nullptr;
  size_t staged = 0;
  AppendingStream* next = nullptr;
};

// The process's appending streams, in one registry (AppendingStream.cpp)
// whose fork rule keeps it usable in a child forked at any moment.
//
// The stream's entry, or null for a stream that does not append.
AppendingStream* AppendingStreamOf(FILE* stream);
// The stream's entry, made when missing; null when there is no memory.
AppendingStream* AddAppendingStream(FILE* stream);
// Drops the stream's entry, before the stream is closed.
void ForgetAppendingStream(FILE* stream);

// Around one hand-over of a stream's bytes to the kernel. For an appending
// stream it takes the appenders' lock and, when another writer wrote the
// file's end since this stream's last hand-over (one fstat tells), settles
// the tail first, logging the cut under `function`. The lock is released
// when the guard goes.
class HandOver {
 public:
  enum Settling { kWhenOthersWrote, kAlways };

  HandOver(FILE* stream, EvDebug& log, const char* function, Settling settling = kWhenOthersWrote);
  ~HandOver();
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // The stream's entry; null for a stream that does not append, for which
  // the guard does nothing.
  AppendingStream* state() const { return state_; }
  // Whether bytes may be handed over: false when the tail could not be
  // settled.
  bool ready() const { return ready_; }
  // Whether the lock is held.
  bool locked() const { return locked_; }
  // The hand-over wrote `bytes` more at the file's end.
  void Handed(long long bytes);
  // A write of the hand-over failed: the file's end is not known.
  void Failed();

 private:
  void Lock(EvDebug& log, const char* function);
  int LockDescriptor(EvDebug& log, const char* function, int* error);
  bool Settle(EvDebug& log, const char* function, Settling settling);

  AppendingStream* state_;
  int descriptor_ = -1;
  int lockDescriptor_ = -1;
  bool locked_ = false;
  bool ready_ = true;
  long long base_ = -1;  // the file's size after the settlement; -1 when not known
  long long handed_ = 0;
};

}  // namespace tqindex

#endif  // TQINDEX_APPENDINGSTREAM_H
