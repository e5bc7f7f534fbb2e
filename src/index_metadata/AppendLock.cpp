#include "index_metadata/AppendLock.h"

#include <fcntl.h>
#include <sched.h>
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
// A byte further on lines up the appenders that wait for the lock: the one
// that holds it is next, and the others wait for it, asleep. Not the next
// byte: one description's locks on adjacent bytes merge into one lock, and
// every change to that lock would wake all who wait for either byte.
constexpr off_t kQueueByte = kLockByte + 2;

// A lock other than an appender's is retried this long, in growing pauses.
constexpr int64_t kLongestWaitNanoseconds = 2'000'000'000;
constexpr int64_t kFirstPauseNanoseconds = 20'000;
constexpr int64_t kLongestPauseNanoseconds = 4'000'000;

// The next appender in line watches the lock rather than sleep, as waking a
// sleeper takes tens of microseconds, a sizeable part of one hand-over. It
// watches for at most this long, a few hand-overs' time...
constexpr int64_t kLongestWatchNanoseconds = 1'000'000;
// ...and stops once it has had the processor this much less than the time
// it watched: other work wants it.
constexpr int64_t kLongestWatchLagNanoseconds = 50'000;
// Watching takes a processor; it pays only where the holder and the
// watcher leave others to the rest of the work.
constexpr int kFewestProcessorsToWatch = 4;

struct flock LockByte(short type, off_t byte) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

bool SetLock(int descriptor, int command, short type, off_t byte = kLockByte) {
  struct flock lock = LockByte(type, byte);
  return fcntl(descriptor, command, &lock) == 0;
}

// Who holds the lock that keeps this description from the lock byte.
enum class Holder { kNobody, kAppender, kOther, kUnknown };

Holder HolderOf(int descriptor, off_t byte = kLockByte) {
  struct flock lock = LockByte(F_WRLCK, byte);
  if (fcntl(descriptor, F_OFD_GETLK, &lock) != 0) return Holder::kUnknown;
  if (lock.l_type == F_UNLCK) return Holder::kNobody;
  // Open-file-description locks have no owning process.
  return lock.l_pid == -1 ? Holder::kAppender : Holder::kOther;
}

int64_t Nanoseconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t Now() { return Nanoseconds(CLOCK_MONOTONIC); }

void Pause(int64_t nanoseconds) {
  const struct timespec pause = {static_cast<time_t>(nanoseconds / 1'000'000'000),
                                 static_cast<long>(nanoseconds % 1'000'000'000)};
  nanosleep(&pause, nullptr);
}

// Takes the queue byte, waiting for another appender that holds it; false
// when it is held otherwise or cannot be had, and the lock is then waited
// for without it.
bool JoinQueue(int descriptor) {
  if (SetLock(descriptor, F_OFD_SETLK, F_WRLCK, kQueueByte)) return true;
  if (errno != EAGAIN && errno != EACCES) return false;
  if (HolderOf(descriptor, kQueueByte) != Holder::kAppender) return false;
  return SetLock(descriptor, F_OFD_SETLKW, F_WRLCK, kQueueByte);
}

bool ProcessorsToSpare() {
  cpu_set_t processors;
  // More processors than the set holds are plenty.
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) return errno == EINVAL;
  return CPU_COUNT(&processors) >= kFewestProcessorsToWatch;
}

// Tries the lock again and again, giving the processor up in between, while
// it is worth it; false when the lock is to be waited for asleep.
bool WatchForLock(int descriptor) {
  const int64_t start = Now();
  const int64_t startProcessorTime = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  for (;;) {
    if (SetLock(descriptor, F_OFD_SETLK, F_WRLCK)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    sched_yield();
    const int64_t watched = Now() - start;
    const int64_t lag = watched - (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - startProcessorTime);
    if (watched >= kLongestWatchNanoseconds || lag >= kLongestWatchLagNanoseconds) return false;
  }
}

// Waits for another appender's lock: where processors are to spare, at the
// head of the queue watching it, behind the head asleep on the queue byte;
// elsewhere asleep on the lock itself, as a queue would only add a sleep.
bool WaitForAppender(int descriptor) {
  if (!ProcessorsToSpare()) return SetLock(descriptor, F_OFD_SETLKW, F_WRLCK);
  const bool queued = JoinQueue(descriptor);
  const bool held =
      (queued && WatchForLock(descriptor)) || SetLock(descriptor, F_OFD_SETLKW, F_WRLCK);
  if (queued) {
    const ErrnoKeeper keepErrno;
    SetLock(descriptor, F_OFD_SETLK, F_UNLCK, kQueueByte);
  }
  return held;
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
        if (WaitForAppender(descriptor)) return {true, 0};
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
