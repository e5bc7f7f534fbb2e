#include "index_metadata/AppendLock.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "port/ErrnoKeeper.h"

namespace tqindex {

namespace {

// Far beyond any file's data, and the same for every build of the library.
constexpr off_t kLockByte = off_t{1} << 62;

// Other appenders hold the lock for one hand-over, a write of at most 2 GiB.
constexpr int64_t kLongestWaitNanoseconds = 2'000'000'000;
constexpr int64_t kFirstPauseNanoseconds = 20'000;
constexpr int64_t kLongestPauseNanoseconds = 4'000'000;

bool SetLock(int descriptor, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockByte;
  lock.l_len = 1;
  return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

int64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void Pause(int64_t nanoseconds) {
  const struct timespec pause = {static_cast<time_t>(nanoseconds / 1'000'000'000),
                                 static_cast<long>(nanoseconds % 1'000'000'000)};
  nanosleep(&pause, nullptr);
}

}  // namespace

LockAttempt LockForAppending(int descriptor) {
  const int64_t deadline = Now() + kLongestWaitNanoseconds;
  int64_t pause = kFirstPauseNanoseconds;
  for (;;) {
    if (SetLock(descriptor, F_WRLCK)) return {true, 0};
    const int error = errno;
    // ENOLCK, EINVAL and the like: the file system keeps no such locks.
    if (error != EAGAIN && error != EACCES && error != EINTR) return {false, error};
    if (Now() >= deadline) return {false, error};
    Pause(pause);
    pause = pause * 2 < kLongestPauseNanoseconds ? pause * 2 : kLongestPauseNanoseconds;
  }
}

void UnlockForAppending(int descriptor) {
  const ErrnoKeeper keepErrno;
  SetLock(descriptor, F_UNLCK);
}

}  // namespace tqindex
