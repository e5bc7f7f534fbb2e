#include "index_metadata/AppendLock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "port/ErrnoKeeper.h"

namespace tqindex {

namespace {

// Far beyond any file's data, and the same for every build of the library.
constexpr off_t kLockByte = off_t{1} << 62;

// A lock other than an appender's is retried this long, in growing pauses.
constexpr int64_t kLongestWaitNanoseconds = 2'000'000'000;
constexpr int64_t kFirstPauseNanoseconds = 20'000;
constexpr int64_t kLongestPauseNanoseconds = 4'000'000;

struct flock LockByte(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockByte;
  lock.l_len = 1;
  return lock;
}

bool SetLock(int descriptor, int command, short type) {
  struct flock lock = LockByte(type);
  return fcntl(descriptor, command, &lock) == 0;
}

// Who holds the lock that keeps this description from the lock byte.
enum class Holder { kNobody, kAppender, kOther, kUnknown };

Holder HolderOf(int descriptor) {
  struct flock lock = LockByte(F_WRLCK);
  if (fcntl(descriptor, F_OFD_GETLK, &lock) != 0) return Holder::kUnknown;
  if (lock.l_type == F_UNLCK) return Holder::kNobody;
  // Open-file-description locks have no owning process.
  return lock.l_pid == -1 ? Holder::kAppender : Holder::kOther;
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
    if (SetLock(descriptor, F_OFD_SETLK, F_WRLCK)) return {true, 0};
    const int error = errno;
    if (error == EINTR) continue;
    // ENOLCK, EINVAL and the like: the file system keeps no such locks.
    if (error != EAGAIN && error != EACCES) return {false, error};
    switch (HolderOf(descriptor)) {
      case Holder::kNobody:
        continue;
      case Holder::kAppender:
        if (SetLock(descriptor, F_OFD_SETLKW, F_WRLCK)) return {true, 0};
        if (errno != EINTR && errno != EDEADLK) return {false, errno};
        continue;
      case Holder::kUnknown:
        return {false, errno};
      case Holder::kOther:
        break;
    }
    if (Now() >= deadline) return {false, error};
    Pause(pause);
    pause = pause * 2 < kLongestPauseNanoseconds ? pause * 2 : kLongestPauseNanoseconds;
  }
}

void UnlockForAppending(int descriptor) {
  const ErrnoKeeper keepErrno;
  SetLock(descriptor, F_OFD_SETLK, F_UNLCK);
}

int OpenLockDescription(int descriptor) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
  // A write lock needs a description open for writing; nothing is written
  // through it.
  return open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
}

}  // namespace tqindex
