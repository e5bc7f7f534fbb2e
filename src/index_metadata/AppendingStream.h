// What the library keeps about each stream that appends, and the guard
// around each hand-over of its bytes to the kernel. The object's fields are
// fixed by its ABI, so this lives beside it, found by the stream.
#ifndef TQINDEX_APPENDINGSTREAM_H
#define TQINDEX_APPENDINGSTREAM_H

#include <cstddef>
#include <cstdio>

#include "EvEvent.h"

namespace tqindex {

// A stream that GoToEnd made append to a regular file.
struct AppendingStream {
  FILE* stream = nullptr;
  // The file's size when this stream last handed bytes over under the
  // lock: a file of another size was written by someone else since, and
  // its tail is settled before the next hand-over. -1 when not known.
  long long end = -1;
  // The lock could not be had (GoToEnd logged why): until the next GoToEnd
  // the stream appends as it would without appenders' locks, and settles
  // nothing.
  bool unlocked = false;
  // Settling the tail failed: nothing is handed over until a GoToEnd
  // succeeds. (Where the stream's own error indicator can be set, it is set
  // too, and refuses writes before they reach a hand-over.)
  bool refused = false;
  // Where the stream's write buffer is out of reach (port::kWriteAreaKnown
  // false): kWritingStreamBuffer bytes in which its records wait, whole,
  // for the next hand-over, `staged` of them used. Null elsewhere, and when
  // there was no memory for it; each record then goes out by itself.
  char* staging = nullptr;
  size_t staged = 0;
  AppendingStream* next = nullptr;
};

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

  // Whether the stream appends; the guard does nothing for others.
  bool appending() const { return state_ != nullptr; }
  // Whether bytes may be handed over: false when the tail could not be
  // settled, or settling failed earlier, until a GoToEnd succeeds.
  bool ready() const { return ready_; }
  // Whether the lock is held.
  bool locked() const { return locked_; }
  // The hand-over wrote `bytes` at the file's end; -1 when it failed.
  void Handed(long long bytes);
  // The file's size after the settlement, -1 when the lock is not held.
  long long settledEnd() const { return base_; }

 private:
  void Lock(EvDebug& log, const char* function);
  bool Settle(EvDebug& log, const char* function, Settling settling);

  AppendingStream* state_;
  int descriptor_ = -1;
  bool locked_ = false;
  bool ready_ = true;
  long long base_ = -1;
};

}  // namespace tqindex

#endif  // TQINDEX_APPENDINGSTREAM_H
