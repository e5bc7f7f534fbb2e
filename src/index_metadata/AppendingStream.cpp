#include "index_metadata/AppendingStream.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include "common/StreamBufferSizes.h"
#include "index_metadata/AppendEnd.h"
#include "index_metadata/AppendLock.h"
#include "port/ErrnoKeeper.h"
#include "port/Port.h"

namespace tqindex {

namespace {

// The entries of the process's appending streams. Objects of different
// threads append at once, so the list is guarded; each entry is used by its
// stream's object only, one thread at a time. Most processes append to few
// files at once, so a list is enough. The count lets streams that do not
// append pass without the mutex.
//
// The fork rule: a fork takes the mutex first, so no other thread holds it
// in the child, and the child marks every entry it inherits as forked. Its
// streams share their open file descriptions, and with them the appenders'
// lock, with the parent's: a child's stream forgets the file's end it knew
// and locks through a description of its own from its next hand-over on.
class StreamRegistry {
 public:
  // Set when the library is loaded, before any thread of its caller's can
  // be in the middle of setting it up.
  StreamRegistry() { pthread_atfork(BeforeFork, InParent, InChild); }

  AppendingStream* Of(FILE* stream) {
    if (count_.load(std::memory_order_acquire) == 0) return nullptr;
    const std::lock_guard<std::mutex> guard(mutex_);
    return FindLocked(stream);
  }

  AppendingStream* Add(FILE* stream) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (AppendingStream* entry = FindLocked(stream)) return entry;
    AppendingStream* entry = new (std::nothrow) AppendingStream;
    if (entry == nullptr) return nullptr;
    entry->stream = stream;
    if (!port::kWriteAreaKnown)
      entry->staging = static_cast<char*>(std::malloc(kWritingStreamBuffer));
    entry->next = first_;
    first_ = entry;
    count_.fetch_add(1, std::memory_order_release);
    return entry;
  }

  void Forget(FILE* stream) {
    if (count_.load(std::memory_order_acquire) == 0) return;
    AppendingStream* entry = nullptr;
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      for (AppendingStream** link = &first_; *link != nullptr; link = &(*link)->next) {
        if ((*link)->stream != stream) continue;
        entry = *link;
        *link = entry->next;
        count_.fetch_sub(1, std::memory_order_release);
        break;
      }
    }
    if (entry == nullptr) return;
    const ErrnoKeeper keepErrno;
    if (entry->lockDescriptor >= 0) close(entry->lockDescriptor);
    std::free(entry->kept.bytes);
    std::free(entry->staging);
    delete entry;
  }

 private:
  AppendingStream* FindLocked(FILE* stream) const {
    for (AppendingStream* entry = first_; entry != nullptr; entry = entry->next)
      if (entry->stream == stream) return entry;
    return nullptr;
  }

  static void BeforeFork();
  static void InParent();
  static void InChild();

  std::mutex mutex_;
  AppendingStream* first_ = nullptr;
  std::atomic<int> count_{0};
};

StreamRegistry gRegistry;

void StreamRegistry::BeforeFork() { gRegistry.mutex_.lock(); }

void StreamRegistry::InParent() { gRegistry.mutex_.unlock(); }

// The forking thread took the mutex before the fork and is the child's one
// thread, so it may release it here.
void StreamRegistry::InChild() {
  for (AppendingStream* entry = gRegistry.first_; entry != nullptr; entry = entry->next) {
    entry->forked = true;
    entry->end = -1;
  }
  gRegistry.mutex_.unlock();
}

}  // namespace

AppendingStream* AppendingStreamOf(FILE* stream) { return gRegistry.Of(stream); }

AppendingStream* AddAppendingStream(FILE* stream) { return gRegistry.Add(stream); }

void ForgetAppendingStream(FILE* stream) { gRegistry.Forget(stream); }

HandOver::HandOver(FILE* stream, EvDebug& log, const char* function, Settling settling)
    : state_(AppendingStreamOf(stream)) {
  if (state_ == nullptr) return;
  descriptor_ = fileno(stream);
  // After a failure the end is not known, whatever its size says.
  if (state_->failed) settling = kAlways;
  if (!state_->unlocked) Lock(log, function);
  ready_ = Settle(log, function, settling);
}

HandOver::~HandOver() {
  if (locked_) UnlockForAppending(lockDescriptor_);
}

// The description to lock: the stream's own, or, in a child forked with
// it, one of the child's own; -1, with `*error`, when that cannot be had.
int HandOver::LockDescriptor(EvDebug& log, const char* function, int* error) {
  if (state_->forked) {
    state_->forked = false;
    const ErrnoKeeper keepErrno;
    // The inherited descriptor's description stays open in the parent.
    if (state_->lockDescriptor >= 0) close(state_->lockDescriptor);
    state_->lockDescriptor = OpenLockDescription(descriptor_);
    if (state_->lockDescriptor < 0) {
      *error = errno;
      log.Error(function, "cannot open the file again for a lock of its own (error %d)", *error);
      return -1;
    }
  }
  return state_->lockDescriptor >= 0 ? state_->lockDescriptor : descriptor_;
}

void HandOver::Lock(EvDebug& log, const char* function) {
  int error = 0;
  lockDescriptor_ = LockDescriptor(log, function, &error);
  const LockAttempt attempt =
      lockDescriptor_ >= 0 ? LockForAppending(lockDescriptor_) : LockAttempt{false, error};
  if (attempt.held) {
    locked_ = true;
    return;
  }
  state_->unlocked = true;
  state_->end = -1;
  const ErrnoKeeper keepErrno;
  log.Error(function,
            "cannot lock the file for appending (error %d); appending without the lock, "
            "settling the file's end all the same",
            attempt.error);
}

bool HandOver::Settle(EvDebug& log, const char* function, Settling settling) {
  struct stat status;
  if (fstat(descriptor_, &status) != 0) {
    const ErrnoKeeper keepErrno;
    log.Error(function, "Error %d reading the end of the file", errno);
    state_->failed = true;
    return false;
  }
  const long long size = status.st_size;
  if (settling == kWhenOthersWrote && size == state_->end) {
    base_ = size;
    return true;
  }
  const TailSettlement settled = SettleTail(descriptor_, size);
  if (settled.error != 0) {
    errno = settled.error;
    const ErrnoKeeper keepErrno;
    log.Error(function,
              settled.readFailed ? "Error %d reading the end of the file"
                                 : "Error %d cutting the end of the file",
              settled.error);
    state_->failed = true;
    return false;
  }
  if (settled.growing) {
    // Another writer is still writing there; its record may yet complete.
    log.Error(function,
              "file ends inside a record that another writer is still writing; not cut, looked "
              "at again at the next hand-over");
    return true;
  }
  if (settled.cut > 0)
    log.Error(function,
              "file ended inside a record; cut %lld bytes at offset %lld before appending",
              settled.cut, settled.end);
  base_ = settled.end;
  return true;
}

void HandOver::Handed(long long bytes) {
  if (state_ == nullptr) return;
  handed_ += bytes;
  state_->end = base_ >= 0 ? base_ + handed_ : -1;
}

void HandOver::Failed() {
  if (state_ == nullptr) return;
  base_ = -1;
  state_->end = -1;
  state_->failed = true;
}

}  // namespace tqindex
