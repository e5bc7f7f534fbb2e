// The record file's writer and the settling of its tail before appending.
#include "index_metadata/RecordWriter.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

iovec Piece(const char* bytes, size_t length) { return iovec{const_cast<char*>(bytes), length}; }

// Keeps the records of the `count` pieces, whole records each, in the
// stream's entry in place of those it kept before (which may be among
// them), so that the stream's buffer can be emptied. Without memory for
// them they are counted as lost.
void KeepRecords(AppendingStream* state, const iovec* pieces, int count, int error) {
  size_t length = 0;
  for (int i = 0; i < count; ++i) length += pieces[i].iov_len;
  char* bytes = length > 0 ? static_cast<char*>(std::malloc(length)) : nullptr;
  if (bytes != nullptr) {
    char* at = bytes;
    for (int i = 0; i < count; ++i)
      at = Append(at, static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
  } else {
    for (int i = 0; i < count; ++i)
      state->lostRecords += static_cast<int>(
          RecordCount(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len));
    length = 0;
  }
  std::free(state->kept.bytes);
  state->kept = {bytes, length, error};
}

// The records kept from a failed hand-over and then those in the buffer,
// as the pieces of one write.
struct WaitingRecords {
  iovec pieces[2];

  WaitingRecords(const AppendingStream* state, const RecordBuffer& buffer)
      : pieces{Piece(state->kept.bytes, state->kept.length),
               Piece(buffer.PendingStart(), buffer.Pending())} {}

  size_t Bytes() const { return pieces[0].iov_len + pieces[1].iov_len; }

  // After `written` of their bytes reached the file: the whole records
  // among them, and in `rest` the pieces of those that did not.
  size_t WholeWritten(size_t written, iovec rest[2]) const {
    size_t whole = 0;
    for (int i = 0; i < 2; ++i) {
      const char* bytes = static_cast<const char*>(pieces[i].iov_base);
      const size_t length = pieces[i].iov_len;
      const size_t reached = written < length ? written : length;
      const size_t done = reached == length ? length : WholeRecordBytes(bytes, reached);
      rest[i] = Piece(bytes + done, length - done);
      whole += done;
      written -= reached;
    }
    return whole;
  }
};

// Under the hand-over's lock, writes the records that wait, whole records
// in one write: those kept from a failed hand-over, then the buffer's. A
// write that fails is cut back to the end of its last whole record, and
// the records it did not get to the file are kept for the next hand-over;
// false then, with errno from the write, the stream's error indicator set
// where it can be, and WriteRecord refused until GoToEnd.
bool WriteWaitingRecords(FILE* stream, tqindex::HandOver& handOver) {
  AppendingStream* state = handOver.state();
  RecordBuffer buffer(stream);
  const WaitingRecords waiting(state, buffer);
  const size_t bytes = waiting.Bytes();
  if (bytes == 0) {
    buffer.Empty();
    return true;
  }
  iovec pieces[2] = {waiting.pieces[0], waiting.pieces[1]};
  const AppendedBytes done = WriteAtEnd(fileno(stream), pieces, 2);
  if (done.error == 0) {
    handOver.Handed(static_cast<long long>(bytes));
    std::free(state->kept.bytes);
    state->kept = {};
    buffer.Empty();
    return true;
  }
  iovec rest[2];
  const size_t whole = waiting.WholeWritten(done.written, rest);
  CutBackUnfinished(fileno(stream), done.written - whole);
  handOver.Failed();
  KeepRecords(state, rest, 2, done.error);
  buffer.Empty();
  port::SetError(stream);
  errno = done.error;
  return false;
}

// Writes one record, too large for the buffer, by itself after the
// records that waited went out; a write that fails is cut back.
bool WriteLargeRecord(FILE* stream, tqindex::HandOver& handOver, iovec* pieces, int count) {
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += pieces[i].iov_len;
  const AppendedBytes done = WriteAtEnd(fileno(stream), pieces, count);
  if (done.error == 0) {
    handOver.Handed(static_cast<long long>(bytes));
    port::ForgetOffset(stream);
    return true;
  }
  CutBackUnfinished(fileno(stream), done.written);
  handOver.Failed();
  port::SetError(stream);
  errno = done.error;
  return false;
}

// Where the tail could not be settled: the buffer's records are kept, not
// handed over after a cut record, and not dropped.
void KeepPending(FILE* stream, AppendingStream* state) {
  RecordBuffer buffer(stream);
  if (buffer.Pending() == 0) return;
  const iovec pieces[2] = {Piece(state->kept.bytes, state->kept.length),
                           Piece(buffer.PendingStart(), buffer.Pending())};
  KeepRecords(state, pieces, 2, state->kept.error != 0 ? state->kept.error : errno);
  buffer.Empty();
  port::SetError(stream);
}

// The records that WriteRecord took and that are still not in the file.
int RecordsNotWritten(const AppendingStream* state) {
  return state->lostRecords + static_cast<int>(RecordCount(state->kept.bytes, state->kept.length));
}

}  // namespace

// Hands what an appending stream still has waiting to the kernel under the
// appenders' lock, before a close or a seek would hand it over without.
// When the file's tail cannot be settled or the write fails, the records
// are kept for the next hand-over; false then.
bool HandOverPending(TQIndexMetaDataFile& file, const char* function) {
  FILE* stream = file.mFile;
  AppendingStream* state = AppendingStreamOf(stream);
  if (state == nullptr) return true;
  if (RecordBuffer(stream).Pending() == 0 && state->kept.length == 0) return true;
  tqindex::HandOver handOver(stream, file.mEvent, function);
  if (!handOver.ready()) {
    KeepPending(stream, state);
    return false;
  }
  return WriteWaitingRecords(stream, handOver);
}

namespace {

// The records that the stream's buffer holds when it is not appending, of
// which a failed close writes none for sure.
int RecordsInBuffer(FILE* stream) {
  RecordBuffer buffer(stream);
  const char* start = buffer.PendingStart();
  return start != nullptr ? static_cast<int>(RecordCount(start, buffer.Pending())) : 0;
}

}  // namespace

// Closes the stream once and forgets it, whatever fclose reports; its
// buffer goes with it. Succeeds only when every record that WriteRecord
// took is in the file.
int CloseStream(TQIndexMetaDataFile& file, const char* function) {
  if (file.mFile == nullptr) return kResultOk;
  const bool handed = HandOverPending(file, function);
  const int handOverErrno = errno;
  int notWritten = 0;
  int lossErrno = handOverErrno;
  if (const AppendingStream* state = AppendingStreamOf(file.mFile)) {
    notWritten = RecordsNotWritten(state);
    if (state->kept.error != 0) lossErrno = state->kept.error;
  }
  const int buffered = notWritten == 0 ? RecordsInBuffer(file.mFile) : 0;
  // Before the close: a stream opened meanwhile may get the same address.
  tqindex::ForgetAppendingStream(file.mFile);
  const int rc = tqindex::port::CloseStreamAndBuffer(file.mFile);
  file.mFile = nullptr;
  if (rc == 0 && handed && notWritten == 0) return kResultOk;
  if (rc == 0) errno = handOverErrno;
  const tqindex::ErrnoKeeper keepErrno;
  if (rc != 0 && notWritten == 0) {
    notWritten = buffered;
    lossErrno = errno;
  }
  if (notWritten > 0)
    file.mEvent.Error(function, "%d records confirmed by WriteRecord were not written: %s",
                      notWritten, std::strerror(lossErrno));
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
  file.mEvent.Error(kWriteRecordFunction,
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

namespace {

// A record that the room left in the buffer of a stream that does not
// append cannot take: the buffer goes out through the stream, then the
// record goes into the emptied buffer or, larger than that, out by itself.
// A stream that shows no write area passes it straight to fwrite.
int PutWithoutAppending(FILE* stream, RecordText key, RecordText value, size_t total) {
  RecordPieces record(key, value);
  if (!tqindex::port::kWriteAreaKnown) {
    const bool passed = tqindex::WriteThroughStream(stream, record.pieces, RecordPieces::kCount);
    return passed ? static_cast<int>(total) : -1;
  }
  bool failed = false;
  char* at = tqindex::RoomAfterFlush(stream, total, &failed);
  if (failed) return -1;
  if (at != nullptr) {
    tqindex::CommitBuffered(stream, StoreRecord<TextCheck::kByCaller>(at, key, value));
    return static_cast<int>(total);
  }
  return tqindex::WriteWhole(stream, record.pieces, RecordPieces::kCount) ? static_cast<int>(total)
                                                                          : -1;
}

// Stops writes on a stream whose tail could not be settled or whose
// records could not be handed over, until the next GoToEnd; the log line
// was written where it failed.
int RefuseAppending(FILE* stream, tqindex::AppendingStream* state) {
  state->failed = true;
  tqindex::port::SetError(stream);
  return kResultFailed;
}

}  // namespace

// A record that the room left in the buffer cannot take. For an appending
// stream, under the appenders' lock and after the file's tail was settled
// if another writer wrote it last, the records that wait go to the kernel,
// then the record goes into the emptied buffer, or, larger than that, out
// in one write of its own.
int HandOverAndPut(TQIndexMetaDataFile& file, RecordText key, RecordText value, size_t total) {
  FILE* stream = file.mFile;
  tqindex::AppendingStream* state = tqindex::AppendingStreamOf(stream);
  if (state == nullptr) return PutWithoutAppending(stream, key, value, total);
  // Where the stream's error indicator cannot be set, a failure since the
  // last GoToEnd is found here.
  if (state->failed) {
    file.mEvent.Debug(kWriteRecordFunction, kStreamErrorLine);
    return kResultFailed;
  }
  tqindex::HandOver handOver(stream, file.mEvent, kWriteRecordFunction);
  if (!handOver.ready()) {
    KeepPending(stream, state);
    RefuseAppending(stream, state);
    file.mEvent.Debug(kWriteRecordFunction, kStreamErrorLine);
    return kResultFailed;
  }
  if (!WriteWaitingRecords(stream, handOver)) return -1;
  tqindex::RecordBuffer buffer(stream);
  if (char* at = buffer.Room(total)) {
    buffer.Commit(StoreRecord<TextCheck::kByCaller>(at, key, value));
    return static_cast<int>(total);
  }
  RecordPieces record(key, value);
  return WriteLargeRecord(stream, handOver, record.pieces, RecordPieces::kCount)
             ? static_cast<int>(total)
             : -1;
}

// GoToEnd's seek, with its log line when it fails.
int SeekToEnd(TQIndexMetaDataFile& file) {
  if (tqindex::port::SeekFile(file.mFile, 0, SEEK_END) == 0) return kResultOk;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(kGoToEndFunction, "Error %d seeking to end of file", errno);
  return kResultNoMore;
}

namespace {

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
// settles the file's tail, hands over the records that wait, and makes its
// descriptor append at the file's end whatever others write. Writes are
// allowed again, whatever failed before.
int StartAppending(TQIndexMetaDataFile& file) {
  FILE* stream = file.mFile;
  int result = kResultOk;
  tqindex::AppendingStream* state = AppendingEntry(file, &result);
  if (state == nullptr) return result;
  state->unlocked = false;
  tqindex::HandOver handOver(stream, file.mEvent, kGoToEndFunction, tqindex::HandOver::kAlways);
  if (!handOver.ready()) {
    KeepPending(stream, state);
    return RefuseAppending(stream, state);
  }
  if (!tqindex::AppendAtEnd(fileno(stream))) {
    const tqindex::ErrnoKeeper keepErrno;
    file.mEvent.Debug(kGoToEndFunction, "Error %d setting the file to append", errno);
  }
  if (!WriteWaitingRecords(stream, handOver)) {
    const tqindex::ErrnoKeeper keepErrno;
    file.mEvent.Debug(kGoToEndFunction, "Error %d writing the records that waited; they wait on",
                      errno);
    return RefuseAppending(stream, state);
  }
  result = SeekToEnd(file);
  if (result != kResultOk) return result;
  // The seek leaves a write area only up to the next multiple of the
  // buffer's size; a record longer than that would go out by itself.
  tqindex::RecordBuffer(stream).Empty();
  std::clearerr(stream);
  state->failed = false;
  return kResultOk;
}

}  // namespace tqindex
