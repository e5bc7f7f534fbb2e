/*
 * Keeps a process-wide linked list with one entry per appending stream, and brackets each
 * hand-over with lock, tail settlement and release. The HandOver constructor finds the entry,
 * locks the file unless an earlier attempt failed, and settles the tail only under that lock. The
 * caller checks ready(), writes, and reports the byte count through Handed before the guard goes;
 * the end stored there lets the next guard skip a settlement.
 */
#include "index_metadata/AppendingStream.h"

#include <sys/stat.h>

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
std::mutex gStreamsMutex;
AppendingStream* gFirstStream = nullptr;
std::atomic<int> gStreamCount{0};

// The caller holds gStreamsMutex, since another thread could be relinking the list during the
// walk.
AppendingStream* FindLocked(FILE* stream) {
  for (AppendingStream* entry = gFirstStream; entry != nullptr; entry = entry->next)
    if (entry->stream == stream) return entry;
  return nullptr;
}

}  // namespace

AppendingStream* AppendingStreamOf(FILE* stream) {
  if (gStreamCount.load(std::memory_order_acquire) == 0) return nullptr;
  const std::lock_guard<std::mutex> guard(gStreamsMutex);
  return FindLocked(stream);
}

AppendingStream* AddAppendingStream(FILE* stream) {
  const std::lock_guard<std::mutex> guard(gStreamsMutex);
  if (AppendingStream* entry = FindLocked(stream)) return entry;
  AppendingStream* entry = new (std::nothrow) AppendingStream;
  if (entry == nullptr) return nullptr;
  entry->stream = stream;
  if (!port::kWriteAreaKnown)
    entry->staging = static_cast<char*>(std::malloc(kWritingStreamBuffer));
  entry->next = gFirstStream;
  gFirstStream = entry;
  gStreamCount.fetch_add(1, std::memory_order_release);
  return entry;
}

void ForgetAppendingStream(FILE* stream) {
  if (gStreamCount.load(std::memory_order_acquire) == 0) return;
  const std::lock_guard<std::mutex> guard(gStreamsMutex);
  // link points at the pointer that leads to the entry, so unlinking the first entry needs no case
  // of its own.
  for (AppendingStream** link = &gFirstStream; *link != nullptr; link = &(*link)->next) {
    if ((*link)->stream != stream) continue;
    AppendingStream* entry = *link;
    *link = entry->next;
    std::free(entry->staging);
    delete entry;
    gStreamCount.fetch_sub(1, std::memory_order_release);
    return;
  }
}

HandOver::HandOver(FILE* stream, EvDebug& log, const char* function, Settling settling)
    : state_(AppendingStreamOf(stream)) {
  if (state_ == nullptr) return;
  descriptor_ = fileno(stream);
  if (state_->refused) {
    ready_ = false;
    return;
  }
  // When the lock is not held, ready_ keeps its initial true, so bytes still go out, and base_
  // stays -1.
  if (!state_->unlocked) Lock(log, function);
  if (locked_) ready_ = Settle(log, function, settling);
}

HandOver::~HandOver() {
  if (locked_) UnlockForAppending(descriptor_);
}

void HandOver::Lock(EvDebug& log, const char* function) {
  const LockAttempt attempt = LockForAppending(descriptor_);
  if (attempt.held) {
    locked_ = true;
    return;
  }
  // Later guards see this flag and skip the attempt, which could otherwise wait two seconds at
  // every hand-over.
  state_->unlocked = true;
  state_->end = -1;
  const ErrnoKeeper keepErrno;
  log.Error(function,
            "cannot lock the file for appending (error %d); appending without the lock, as "
            "writers that do not settle the file's end",
            attempt.error);
}

bool HandOver::Settle(EvDebug& log, const char* function, Settling settling) {
  struct stat status;
  if (fstat(descriptor_, &status) != 0) {
    const ErrnoKeeper keepErrno;
    log.Debug(function, "Error %d reading the end of the file", errno);
    state_->refused = true;
    return false;
  }
  const long long size = status.st_size;
  // With a stored end of 500, a size of 500 passes at once and 620 is settled. An unknown end of
  // -1 equals no size, so it leads to settling too.
  if (settling == kWhenOthersWrote && size == state_->end) {
    base_ = size;
    return true;
  }
  const TailSettlement settled = SettleTail(descriptor_, size);
  if (settled.error != 0) {
    // Set before the keeper is made, so that the caller still finds the settlement's error in
    // errno after the log call.
    errno = settled.error;
    const ErrnoKeeper keepErrno;
    log.Debug(function,
              settled.readFailed ? "Error %d reading the end of the file"
                                 : "Error %d cutting the end of the file",
              settled.error);
    state_->refused = true;
    return false;
  }
  if (settled.cut > 0)
    log.Debug(function,
              "file ended inside a record; cut %lld bytes at offset %lld before appending",
              settled.cut, settled.end);
  base_ = settled.end;
  return true;
}

void HandOver::Handed(long long bytes) {
  if (state_ == nullptr) return;
  // A base of 500 and 120 bytes give 620. A failed write may have left part of a record, so the
  // end becomes unknown and the next locked guard settles again.
  state_->end = locked_ && bytes >= 0 && base_ >= 0 ? base_ + bytes : -1;
}

}  // namespace tqindex
