// Where a stream's records wait, whole, for their hand-over to the kernel.
//
// Under glibc that is the stream's own write buffer, reached through its
// write area. Where the write area is out of reach, an appending stream
// keeps its records in the staging block of its entry instead, so that it
// still hands the kernel a buffer of whole records at a time rather than
// one write per record; a stream that does not append keeps to fwrite,
// each short record put together first. Internal to the library.
#ifndef TQINDEX_RECORDBUFFER_H
#define TQINDEX_RECORDBUFFER_H

#include <cstddef>
#include <cstdio>

#include "common/StreamBufferSizes.h"
#include "index_metadata/AppendingStream.h"
#include "io/BufferedWrite.h"
#include "port/Port.h"

namespace tqindex {

// A view of one stream's record buffer, made for one call: the stream is
// used by one thread at a time, and its entry lives as long as the stream.
class RecordBuffer {
 public:
  explicit RecordBuffer(FILE* stream) : stream_(stream) {
    if (port::kWriteAreaKnown) return;
    AppendingStream* entry = AppendingStreamOf(stream);
    appends_ = entry != nullptr;
    if (appends_ && entry->staging != nullptr) entry_ = entry;
  }

  // Where `total` bytes can go, or null when the buffer has less room left.
  char* Room(size_t total) {
    if (port::kWriteAreaKnown) return BufferedRoom(stream_, total);
    if (!appends_) return total <= sizeof together_ ? together_ : nullptr;
    // A stream whose tail could not be settled takes no record until its
    // next GoToEnd; the hand-over refuses it with the log line.
    if (entry_ == nullptr || entry_->failed || kWritingStreamBuffer - entry_->staged < total)
      return nullptr;
    return entry_->staging + entry_->staged;
  }

  // Counts the bytes stored from Room's answer up to `end` as written. A
  // record put together for a stream that does not append goes to fwrite in
  // one call; false when the stream refused it.
  bool Commit(char* end) {
    if (port::kWriteAreaKnown) {
      CommitBuffered(stream_, end);
      return true;
    }
    if (!appends_) {
      const size_t length = static_cast<size_t>(end - together_);
      return port::WriteBytes(together_, length, stream_) == length;
    }
    entry_->staged = static_cast<size_t>(end - entry_->staging);
    return true;
  }

  // Bytes stored that have not been handed over yet, from PendingStart on.
  size_t Pending() const {
    if (port::kWriteAreaKnown) return port::PendingBytes(stream_);
    return entry_ != nullptr ? entry_->staged : 0;
  }
  const char* PendingStart() const {
    if (port::kWriteAreaKnown) return port::PendingStart(stream_);
    return entry_ != nullptr ? entry_->staging : nullptr;
  }

  // After the pending bytes went to the kernel, or were kept elsewhere:
  // the buffer is empty and all of it takes records again. The stream asks
  // the kernel for its position from now on.
  void Empty() {
    if (!port::kWriteAreaKnown) {
      if (entry_ != nullptr) entry_->staged = 0;
      return;
    }
    port::EmptyWriteBuffer(stream_);
    port::ForgetOffset(stream_);
  }

 private:
  // Records up to this size for a stream that does not append (and shows
  // no write area) are put together here, so that each costs one fwrite.
  static constexpr size_t kPutTogether = port::kWriteAreaKnown ? 1 : 256;

  FILE* stream_;
  bool appends_ = false;
  AppendingStream* entry_ = nullptr;
  char together_[kPutTogether];
};

}  // namespace tqindex

#endif  // TQINDEX_RECORDBUFFER_H
