// The record file's writer and the settling of its tail before appending.
#include "index_metadata/RecordWriter.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "index_metadata/AppendEnd.h"
#include "index_metadata/AppendingStream.h"
#include "index_metadata/RecordBuffer.h"
#include "io/BufferedWrite.h"
#include "port/ErrnoKeeper.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"

namespace tqindex {

namespace {

// A write refused because an earlier one failed, perhaps within a record.
constexpr char kStreamErrorLine[] = "the stream reported an error; append after GoToEnd";

}  // namespace

bool RecordBuffer::HandToKernel() {
  if (port::kWriteAreaKnown) return port::Flush(stream_) == 0;
  iovec staged{entry_->staging, entry_->staged};
  entry_->staged = 0;
  return port::Flush(stream_) == 0 && WriteWhole(stream_, &staged, 1);
}

char* RecordBuffer::RoomAfterHandOver(size_t total, bool* failed) {
  if (port::kWriteAreaKnown) return RoomAfterFlush(stream_, total, failed);
  *failed = !(Pending() > 0 ? HandToKernel() : port::Flush(stream_) == 0);
  return *failed ? nullptr : Room(total);
}

// Hands what an appending stream still buffers to the kernel under the
// appenders' lock, before a close or a seek would hand it over without.
// When the file's tail cannot be settled the bytes are dropped rather than
// glued onto a cut record; false then, and when the write fails.
bool HandOverPending(TQIndexMetaDataFile& file, const char* function) {
  FILE* stream = file.mFile;
  tqindex::RecordBuffer buffer(stream);
  const size_t pending = buffer.Pending();
  if (pending == 0) return true;
  tqindex::HandOver handOver(stream, file.mEvent, function);
  if (!handOver.appending()) return true;
  if (!handOver.ready()) {
    buffer.Discard();
    tqindex::port::SetError(stream);
    return false;
  }
  const bool handed = buffer.HandToKernel();
  handOver.Handed(handed ? static_cast<long long>(pending) : -1);
  return handed;
}

// Closes the stream once and forgets it, whatever fclose reports; its
// buffer goes with it.
int CloseStream(TQIndexMetaDataFile& file, const char* function) {
  if (file.mFile == nullptr) return kResultOk;
  const bool handed = HandOverPending(file, function);
  const int handOverErrno = errno;
  // Before the close: a stream opened meanwhile may get the same address.
  tqindex::ForgetAppendingStream(file.mFile);
  int rc = tqindex::port::CloseStreamAndBuffer(file.mFile);
  file.mFile = nullptr;
  if (rc == 0 && handed) return kResultOk;
  if (rc == 0) errno = handOverErrno;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(function, "close file error %d", errno);
  return kResultFailed;
}

int RefuseWrite(TQIndexMetaDataFile& file) {
  if (file.mFile == nullptr || file.mOpenMode != kModeReadWrite)
    file.mEvent.Debug(kWriteRecordFunction, "cannot write to the read-only file.");
  else
    file.mEvent.Debug(kWriteRecordFunction, kStreamErrorLine);
  return kResultFailed;
}

// Refuses (with the log line) a record that one write cannot hand over
// whole or one of whose lines no reader could hold.
bool FitsOrRefuse(TQIndexMetaDataFile& file, size_t keyLength, size_t valueLength) {
  if (tqindex::RecordFits(keyLength, valueLength)) return true;
  const unsigned long long total = keyLength + valueLength + tqindex::kRecordFrame;
  file.mEvent.Debug(kWriteRecordFunction,
                    "record of %lld bytes is longer than one write or one read line can carry",
                    static_cast<long long>(total));
  return false;
}

// Refuses, with the log line, a key or value that holds a line feed. Kept
// out of line and marked cold: refusals are rare, and the measuring below,
// inlined into every write, stays small.
__attribute__((noinline, cold)) bool RefuseLineFeed(TQIndexMetaDataFile& file) {
  file.mEvent.Debug(kWriteRecordFunction, "record key or value holds a line feed.");
  return false;
}

// Refuses (with the log line) a key or value of `length` bytes that ends
// with CR: readers remove it with the line end, so the record would not read
// back as written, nor be found by its key.
__attribute__((noinline, cold)) bool RefuseCarriageReturn(TQIndexMetaDataFile& file) {
  file.mEvent.Debug(kWriteRecordFunction, "record key or value ends with a carriage return.");
  return false;
}

namespace {

iovec Piece(const char* bytes, size_t length) { return iovec{const_cast<char*>(bytes), length}; }

// A record as the pieces of its bytes, for a write that takes them where
// they lie.
struct RecordPieces {
  static constexpr int kCount = 6;
  iovec pieces[kCount];

  RecordPieces(RecordText key, RecordText value)
      : pieces{Piece(&kKeyMark, 1),
               Piece(key.bytes, key.length),
               Piece(kLineEnd, kLineEndLength),
               Piece(&kValueMark, 1),
               Piece(value.bytes, value.length),
               Piece(kLineEnd, kLineEndLength)} {}
};

}  // namespace

int MeasureAndPut(TQIndexMetaDataFile& file, RecordText key, RecordText value) {
  if (!MeasureForWriting(file, &key) || !MeasureForWriting(file, &value) ||
      !EndsWithoutCarriageReturn(file, key) || !EndsWithoutCarriageReturn(file, value) ||
      !FitsOrRefuse(file, key.length, value.length))
    return kResultFailed;
  return PutRecord<TextCheck::kByCaller>(file, key, value);
}

template <TextCheck kCheck>
int PutRecord(TQIndexMetaDataFile& file, RecordText key, RecordText value) {
  const size_t total = key.length + value.length + tqindex::kRecordFrame;
  tqindex::RecordBuffer buffer(file.mFile);
  if (char* at = buffer.Room(total)) {
    if (char* end = StoreRecord<kCheck>(at, key, value))
      return buffer.Commit(end) ? static_cast<int>(total) : -1;
  }
  if (kCheck == TextCheck::kInCopy) return MeasureAndPut(file, key, value);
  return HandOverAndPut(file, key, value, total);
}

template int PutRecord<TextCheck::kInCopy>(TQIndexMetaDataFile&, RecordText, RecordText);
template int PutRecord<TextCheck::kByCaller>(TQIndexMetaDataFile&, RecordText, RecordText);

// A record that the room left in the buffer cannot take: the buffer's
// bytes go to the kernel, then the record goes into the emptied buffer, or,
// larger than that, out in one write of its own. For an appending stream
// all of it happens under the appenders' lock, after the file's tail was
// settled if another writer wrote it last.
int HandOverAndPut(TQIndexMetaDataFile& file, RecordText key, RecordText value, size_t total) {
  FILE* stream = file.mFile;
  tqindex::HandOver handOver(stream, file.mEvent, kWriteRecordFunction);
  // A stream that shows no write area and does not append passes a record
  // too large to put together straight to fwrite.
  if (!handOver.appending() && !tqindex::port::kWriteAreaKnown) {
    RecordPieces record(key, value);
    const bool passed = tqindex::WriteThroughStream(stream, record.pieces, RecordPieces::kCount);
    return passed ? static_cast<int>(total) : -1;
  }
  if (!handOver.ready()) {
    tqindex::port::SetError(stream);
    file.mEvent.Debug(kWriteRecordFunction, kStreamErrorLine);
    return kResultFailed;
  }
  tqindex::RecordBuffer buffer(stream);
  const size_t pending = buffer.Pending();
  bool failed = false;
  char* at = buffer.RoomAfterHandOver(total, &failed);
  if (failed) {
    handOver.Handed(-1);
    return -1;
  }
  if (at != nullptr) {
    handOver.Handed(static_cast<long long>(pending));
    buffer.Commit(StoreRecord<TextCheck::kByCaller>(at, key, value));
    return static_cast<int>(total);
  }
  RecordPieces record(key, value);
  const bool written = tqindex::WriteWhole(stream, record.pieces, RecordPieces::kCount);
  handOver.Handed(written ? static_cast<long long>(pending + total) : -1);
  return written ? static_cast<int>(total) : -1;
}

// GoToEnd's seek, with its log line when it fails.
int SeekToEnd(TQIndexMetaDataFile& file) {
  tqindex::RecordBuffer buffer(file.mFile);
  if (buffer.PassOnBeforeSeek() && tqindex::port::SeekFile(file.mFile, 0, SEEK_END) == 0)
    return kResultOk;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(kGoToEndFunction, "Error %d seeking to end of file", errno);
  return kResultNoMore;
}

namespace {

// Stops writes on a stream whose tail could not be settled, until the next
// GoToEnd; the log line was written where it failed.
int RefuseAppending(FILE* stream, tqindex::AppendingStream* state) {
  state->refused = true;
  tqindex::port::SetError(stream);
  return kResultFailed;
}

// Appending without the lock, as writers that cannot have it do: a record
// that the file ends inside of is ended rather than cut, since cutting
// could take bytes of a write still in progress. The ending goes out in a
// write of its own, so that no other writer's record comes between its
// bytes.
int EndWithoutLock(TQIndexMetaDataFile& file, tqindex::AppendingStream* state) {
  const tqindex::EndingBytes ending = tqindex::EndingBeforeAppend(fileno(file.mFile));
  if (ending.error != 0) {
    errno = ending.error;
    const tqindex::ErrnoKeeper keepErrno;
    file.mEvent.Debug(kGoToEndFunction, "Error %d reading the end of the file", ending.error);
    return RefuseAppending(file.mFile, state);
  }
  if (ending.length == 0) return kResultOk;
  iovec piece = Piece(ending.bytes, ending.length);
  if (!tqindex::WriteWhole(file.mFile, &piece, 1)) {
    const tqindex::ErrnoKeeper keepErrno;
    file.mEvent.Debug(kGoToEndFunction, "Error %d ending the file's last record", errno);
    return RefuseAppending(file.mFile, state);
  }
  file.mEvent.Debug(kGoToEndFunction, "file ends inside a record; ended it before appending");
  return kResultOk;
}

// The entry of a stream that starts appending. Bytes it wrote before its
// first GoToEnd belong where it stood, so they go out before it appends.
tqindex::AppendingStream* AppendingEntry(TQIndexMetaDataFile& file, int* result) {
  FILE* stream = file.mFile;
  if (tqindex::AppendingStream* state = tqindex::AppendingStreamOf(stream)) return state;
  *result = SeekToEnd(file);
  if (*result != kResultOk) return nullptr;
  tqindex::AppendingStream* state = tqindex::AddAppendingStream(stream);
  if (state == nullptr) {
    file.mEvent.Debug(kGoToEndFunction, "Out of memory for an appending stream");
    *result = kResultFailed;
  }
  return state;
}

}  // namespace

// GoToEnd on a regular file opened by Create: under the appenders' lock,
// settles the file's tail, hands over what the stream still buffers, and
// makes its descriptor append at the file's end whatever others write.
// Writes are allowed again, whatever failed before.
int StartAppending(TQIndexMetaDataFile& file) {
  FILE* stream = file.mFile;
  int result = kResultOk;
  tqindex::AppendingStream* state = AppendingEntry(file, &result);
  if (state == nullptr) return result;
  state->unlocked = false;
  state->refused = false;
  tqindex::HandOver handOver(stream, file.mEvent, kGoToEndFunction, tqindex::HandOver::kAlways);
  if (!handOver.ready()) return RefuseAppending(stream, state);
  if (!tqindex::AppendAtEnd(fileno(stream))) {
    const tqindex::ErrnoKeeper keepErrno;
    file.mEvent.Debug(kGoToEndFunction, "Error %d setting the file to append", errno);
  }
  const size_t pending = tqindex::RecordBuffer(stream).Pending();
  result = SeekToEnd(file);
  handOver.Handed(result == kResultOk ? static_cast<long long>(pending) : -1);
  if (result != kResultOk) return result;
  tqindex::port::ForgetOffset(stream);
  std::clearerr(stream);
  return handOver.locked() ? kResultOk : EndWithoutLock(file, state);
}

}  // namespace tqindex
