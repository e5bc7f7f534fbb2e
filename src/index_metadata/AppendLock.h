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
// process ends it. Another appender's lock is waited for until it goes, as
// it is held for one hand-over only: with four processors or more, waiters
// line up on a second byte, and the first in line watches the lock for up
// to a millisecond before it sleeps. A lock of any other kind (a caller's
// own POSIX lock on the whole file, which can conflict with it for good) is
// waited for a bounded time only.
LockAttempt LockForAppending(int descriptor);

// Releases the lock; errno is kept.
void UnlockForAppending(int descriptor);

// A new open file description of the file behind `descriptor`, for a lock
// of its own: a forked child shares its parent's descriptions, and with
// them their locks. -1 with errno when it cannot be had.
int OpenLockDescription(int descriptor);

}  // namespace tqindex

#endif  // TQINDEX_APPENDLOCK_H
