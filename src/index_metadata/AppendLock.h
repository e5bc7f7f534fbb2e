// The advisory lock that every appending stream holds while it hands the
// kernel records and while it settles the file's tail, so that a cut tail
// that a holder sees is a write that will never complete, not one still
// in progress.
#ifndef TQINDEX_APPENDLOCK_H
#define TQINDEX_APPENDLOCK_H

namespace tqindex {

struct LockAttempt {
  bool held;
  int error;  // why not: EAGAIN after the wait, or what the system refused with
};

// Write-locks one byte far beyond any data, as a lock of the open file
// description: it belongs to no thread, and no close elsewhere in the
// process ends it. Another holder is waited for a bounded time only, since
// a caller's own lock on the whole file can conflict with it for good.
LockAttempt LockForAppending(int descriptor);

// Releases the lock; errno is kept.
void UnlockForAppending(int descriptor);

}  // namespace tqindex

#endif  // TQINDEX_APPENDLOCK_H
