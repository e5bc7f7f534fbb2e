// The index metadata file: record format, line reader, walk, lookup, writers.
#include "TQIndexMetaDataFile.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ByteMasks.h"
#include "common/ErrnoKeeper.h"
#include "common/StreamBufferSizes.h"
#include "index_metadata/AppendEnd.h"
#include "index_metadata/AppendingStream.h"
#include "index_metadata/LineBuffer.h"
#include "index_metadata/RecordFormat.h"
#include "index_metadata/WideText.h"
#include "port/BufferedLine.h"
#include "port/BufferedWrite.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"

namespace {

// Ends both lines of every record.
constexpr const char* lineDelim = tqindex::kLineEnd;
constexpr size_t kLineDelimLength = tqindex::kLineEndLength;

constexpr int kOk = tqindex::kResultOk;
constexpr int kNoMore = tqindex::kResultNoMore;
constexpr int kOpenFailed = tqindex::kResultOpenFailed;
constexpr int kFailed = tqindex::kResultFailed;

constexpr int kModeRead = 1;
constexpr int kModeReadWrite = 2;

// Function names for the log lines.
constexpr char kOpenFunction[] = "TQIndexMetaDataFile::Open";
constexpr char kCreateFunction[] = "TQIndexMetaDataFile::Create";
constexpr char kGoToEndFunction[] = "TQIndexMetaDataFile::GoToEnd";
constexpr char kReadLineFunction[] = "TQIndexMetaDataFile::ReadLine";
constexpr char kIncreaseBufferFunction[] = "TQIndexMetaDataFile::IncreaseBuffer";
constexpr char kCloseFunction[] = "TQIndexMetaDataFile::Close";
constexpr char kDestructorFunction[] = "TQIndexMetaDataFile::~TQIndexMetaDataFile";
constexpr char kGetFirstFunction[] = "TQIndexMetaDataFile::GetFirst";
constexpr char kGetNextFunction[] = "TQIndexMetaDataFile::GetNext";
constexpr char kWriteRecordFunction[] = "TQIndexMetaDataFile::WriteRecord";
constexpr char kFindFunction[] = "TQIndexMetaDataFile::Find";

using tqindex::kKeyMark;
using tqindex::kValueMark;
using tqindex::WithoutLineEnd;

using tqindex::kBufferStep;

bool IsRegularFile(FILE* stream) {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

bool HasStream(TQIndexMetaDataFile& file, const char* function) {
  if (file.mFile != nullptr) return true;
  file.mEvent.Debug(function, "no open file");
  return false;
}

using tqindex::kReadingStreamBuffer;
using tqindex::kStreamBufferPage;
using tqindex::kWritingStreamBuffer;

size_t ReadingBufferBytes(FILE* stream) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0 || status.st_size < 0 ||
      static_cast<unsigned long long>(status.st_size) >= kReadingStreamBuffer)
    return kReadingStreamBuffer;
  const size_t pages =
      (static_cast<size_t>(status.st_size) + kStreamBufferPage - 1) / kStreamBufferPage;
  return (pages > 0 ? pages : 1) * kStreamBufferPage;
}

// Called on a stream just opened, before its first read or write. Without
// the buffer the stream keeps its own, so nothing is reported.
void SupplyBuffer(FILE* stream, bool reading) {
  tqindex::port::SupplyStreamBuffer(stream,
                                    reading ? ReadingBufferBytes(stream) : kWritingStreamBuffer);
}

// Hands what an appending stream still buffers to the kernel under the
// appenders' lock, before a close or a seek would hand it over without.
// When the file's tail cannot be settled the bytes are dropped rather than
// glued onto a cut record; false then, and when the write fails.
bool HandOverPending(TQIndexMetaDataFile& file, const char* function) {
  FILE* stream = file.mFile;
  const size_t pending = tqindex::port::PendingBytes(stream);
  if (pending == 0) return true;
  tqindex::HandOver handOver(stream, file.mEvent, function);
  if (!handOver.appending()) return true;
  if (!handOver.ready()) {
    tqindex::port::DiscardPending(stream);
    tqindex::port::SetError(stream);
    return false;
  }
  const bool handed = tqindex::port::Flush(stream) == 0;
  handOver.Handed(handed ? static_cast<long long>(pending) : -1);
  return handed;
}

// Closes the stream once and forgets it, whatever fclose reports; its
// buffer goes with it.
int CloseStream(TQIndexMetaDataFile& file, const char* function) {
  if (file.mFile == nullptr) return kOk;
  const bool handed = HandOverPending(file, function);
  const int handOverErrno = errno;
  // Before the close: a stream opened meanwhile may get the same address.
  tqindex::ForgetAppendingStream(file.mFile);
  int rc = tqindex::port::CloseStreamAndBuffer(file.mFile);
  file.mFile = nullptr;
  if (rc == 0 && handed) return kOk;
  if (rc == 0) errno = handOverErrno;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(function, "close file error %d", errno);
  return kFailed;
}

bool WriteAllowed(TQIndexMetaDataFile& file) {
  if (file.mFile == nullptr || file.mOpenMode != kModeReadWrite) {
    file.mEvent.Debug(kWriteRecordFunction, "cannot write to the read-only file.");
    return false;
  }
  // A failed write may have left part of a record; the next record would be
  // glued onto it. GoToEnd ends that record and clears the indicator.
  if (tqindex::port::HasError(file.mFile)) {
    file.mEvent.Debug(kWriteRecordFunction, "the stream reported an error; append after GoToEnd");
    return false;
  }
  return true;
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

// Texts longer than this are searched with memchr, shorter ones eight bytes
// at a time.
constexpr size_t kShortText = 64;

// Index of the first LF or zero byte in bytes[0, count), or count.
inline __attribute__((always_inline)) size_t FindStop(const char* bytes, size_t count) {
  if (count <= kShortText) return tqindex::FindLineFeedOrZero(bytes, count);
  const void* lineFeed = std::memchr(bytes, '\n', count);
  const size_t before =
      lineFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(lineFeed) - bytes) : count;
  const void* zero = std::memchr(bytes, '\0', before);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : before;
}

// Refuses, with the log line, a key or value that holds a line feed. Kept
// out of line and marked cold: refusals are rare, and the measuring below,
// inlined into every write, stays small.
__attribute__((noinline, cold)) bool RefuseLineFeed(TQIndexMetaDataFile& file) {
  file.mEvent.Debug(kWriteRecordFunction, "record key or value holds a line feed.");
  return false;
}

// Measures a key or value for writing: it is written up to its first zero
// byte, and refused (with the log line) when an LF comes before that.
// Inlined: every record has two texts measured.
inline __attribute__((always_inline)) bool MeasureForWriting(TQIndexMetaDataFile& file,
                                                             const std::string& text,
                                                             size_t* length) {
  const size_t stop = FindStop(text.data(), text.size());
  if (stop < text.size() && text[stop] == '\n') return RefuseLineFeed(file);
  *length = stop;
  return true;
}

// Refuses (with the log line) a key or value of `length` bytes that ends
// with CR: readers remove it with the line end, so the record would not read
// back as written, nor be found by its key.
__attribute__((noinline, cold)) bool RefuseCarriageReturn(TQIndexMetaDataFile& file) {
  file.mEvent.Debug(kWriteRecordFunction, "record key or value ends with a carriage return.");
  return false;
}

inline __attribute__((always_inline)) bool EndsWithoutCarriageReturn(TQIndexMetaDataFile& file,
                                                                     const std::string& text,
                                                                     size_t length) {
  if (!tqindex::EndsWithCarriageReturn(text.data(), length)) return true;
  return RefuseCarriageReturn(file);
}

// Zeroes every CR and LF byte at the end of the `length` bytes of `text`;
// returns the length that is left.
size_t TrimLineEnd(char* text, size_t length) {
  const size_t left = WithoutLineEnd(text, length);
  std::memset(text + left, '\0', length - left);
  return left;
}

// ReplaceCharacter searches a set of at most this many bytes with memchr,
// one byte of the set after the other; a larger set is looked up in a
// table, byte by byte of the area, in one pass.
constexpr size_t kLargestSetSearchedByteByByte = 4;

void ReplaceEvery(char* area, size_t count, char wanted, char replacement) {
  char* end = area + count;
  for (char* at = area; at < end; ++at) {
    at = static_cast<char*>(std::memchr(at, wanted, static_cast<size_t>(end - at)));
    if (at == nullptr) return;
    *at = replacement;
  }
}

// memcpy for the bytes of lines, keys and values, most of which are short:
// up to 32 bytes are copied as two pieces of a fixed size that overlap,
// without a call.
inline __attribute__((always_inline)) void CopyBytes(char* to, const char* from, size_t count) {
  const auto copyPieces = [=](auto piece) {
    std::memcpy(&piece, from, sizeof piece);
    std::memcpy(to, &piece, sizeof piece);
    std::memcpy(&piece, from + count - sizeof piece, sizeof piece);
    std::memcpy(to + count - sizeof piece, &piece, sizeof piece);
  };
  struct Sixteen {
    uint64_t half[2];
  };
  if (count > 2 * sizeof(Sixteen)) {
    std::memcpy(to, from, count);
  } else if (count >= sizeof(Sixteen)) {
    copyPieces(Sixteen());
  } else if (count >= sizeof(uint64_t)) {
    copyPieces(uint64_t());
  } else if (count >= sizeof(uint32_t)) {
    copyPieces(uint32_t());
  } else {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

inline __attribute__((always_inline)) char* Append(char* at, const char* bytes, size_t length) {
  CopyBytes(at, bytes, length);
  return at + length;
}

iovec Piece(const char* bytes, size_t length) { return iovec{const_cast<char*>(bytes), length}; }

// Writes the record through the stream, piece by piece.
bool PutRecordPieces(FILE* stream, const char* key, size_t keyLength, const char* value,
                     size_t valueLength) {
  return tqindex::port::WriteByte(kKeyMark, stream) != EOF &&
         tqindex::port::WriteBytes(key, keyLength, stream) == keyLength &&
         tqindex::port::WriteBytes(lineDelim, kLineDelimLength, stream) == kLineDelimLength &&
         tqindex::port::WriteByte(kValueMark, stream) != EOF &&
         tqindex::port::WriteBytes(value, valueLength, stream) == valueLength &&
         tqindex::port::WriteBytes(lineDelim, kLineDelimLength, stream) == kLineDelimLength;
}

// Stores the record at `at`, in the room that the stream's buffer has for
// its `total` bytes, and counts it as written.
int StoreRecord(FILE* stream, char* at, const char* key, size_t keyLength, const char* value,
                size_t valueLength, size_t total) {
  at = Append(at, &kKeyMark, 1);
  at = Append(at, key, keyLength);
  at = Append(at, lineDelim, kLineDelimLength);
  at = Append(at, &kValueMark, 1);
  at = Append(at, value, valueLength);
  at = Append(at, lineDelim, kLineDelimLength);
  tqindex::CommitBuffered(stream, at);
  return static_cast<int>(total);
}

// A record that the room left in the stream's buffer cannot take: the
// buffer's bytes go to the kernel, then the record goes into the emptied
// buffer, or, larger than that, out in one write of its own. For an
// appending stream all of it happens under the appenders' lock, after the
// file's tail was settled if another writer wrote it last.
int HandOverAndPut(TQIndexMetaDataFile& file, const char* key, size_t keyLength, const char* value,
                   size_t valueLength, size_t total) {
  FILE* stream = file.mFile;
  tqindex::HandOver handOver(stream, file.mEvent, kWriteRecordFunction);
  if (!handOver.appending() && !tqindex::port::kWriteAreaKnown)
    return PutRecordPieces(stream, key, keyLength, value, valueLength) ? static_cast<int>(total)
                                                                       : -1;
  if (!handOver.ready()) {
    tqindex::port::SetError(stream);
    file.mEvent.Debug(kWriteRecordFunction, "the stream reported an error; append after GoToEnd");
    return kFailed;
  }
  const size_t pending = tqindex::port::PendingBytes(stream);
  bool failed = false;
  char* at = tqindex::RoomAfterFlush(stream, total, &failed);
  if (failed) {
    handOver.Handed(-1);
    return -1;
  }
  if (at != nullptr) {
    handOver.Handed(static_cast<long long>(pending));
    return StoreRecord(stream, at, key, keyLength, value, valueLength, total);
  }
  iovec pieces[] = {
      Piece(&kKeyMark, 1),   Piece(key, keyLength),     Piece(lineDelim, kLineDelimLength),
      Piece(&kValueMark, 1), Piece(value, valueLength), Piece(lineDelim, kLineDelimLength)};
  const int count = static_cast<int>(sizeof pieces / sizeof pieces[0]);
  const bool written = tqindex::WriteWhole(stream, pieces, count);
  handOver.Handed(written ? static_cast<long long>(pending + total) : -1);
  return written ? static_cast<int>(total) : -1;
}

// Writes "-key\r\n+value\r\n". Returns the bytes written, -1 when the
// stream refused them, or -1000 when the file's tail could not be settled.
//
// The kernel gets whole records only, so that the records of writers that
// append to one file at once interleave whole, and a failed or cut write
// damages no record but its own. A record that fits in the room left in the
// stream's buffer is stored there at once; others take HandOverAndPut.
// (Where the buffer's room cannot be known, only a stream that appends does
// without the buffer.) The stream is this object's alone and the object is
// used by one thread at a time, so storing takes no lock.
int PutRecord(TQIndexMetaDataFile& file, const char* key, size_t keyLength, const char* value,
              size_t valueLength) {
  const size_t total = keyLength + valueLength + tqindex::kRecordFrame;
  char* at = tqindex::BufferedRoom(file.mFile, total);
  if (at == nullptr) return HandOverAndPut(file, key, keyLength, value, valueLength, total);
  return StoreRecord(file.mFile, at, key, keyLength, value, valueLength, total);
}

// Appends `text` at `*at` when it holds no LF or zero byte and does not end
// with CR, the checks of WriteRecord; its bytes are checked in the copy, so
// that they are read once.
inline __attribute__((always_inline)) bool AppendPlain(char** at, const std::string& text) {
  const size_t length = text.size();
  CopyBytes(*at, text.data(), length);
  if (tqindex::FindLineFeedOrZero(text.data(), length) != length) return false;
  if (tqindex::EndsWithCarriageReturn(*at, length)) return false;
  *at += length;
  return true;
}

// The common record, stored as PutRecord stores it: key and value pass the
// checks of WriteRecord, and the record fits in the room left in the
// stream's buffer. Returns false, with nothing written, for any other
// record, which then takes the usual way with its checks and log lines.
bool PutPlainRecord(FILE* stream, const std::string& key, const std::string& value, int* written) {
  const size_t total = key.size() + value.size() + tqindex::kRecordFrame;
  char* at = tqindex::BufferedRoom(stream, total);
  if (at == nullptr) return false;
  at = Append(at, &kKeyMark, 1);
  if (!AppendPlain(&at, key)) return false;
  at = Append(at, lineDelim, kLineDelimLength);
  at = Append(at, &kValueMark, 1);
  if (!AppendPlain(&at, value)) return false;
  at = Append(at, lineDelim, kLineDelimLength);
  tqindex::CommitBuffered(stream, at);
  *written = static_cast<int>(total);
  return true;
}

// A line whose first byte is zero ends reading as the end of the file does.
int EmptyLine(TQIndexMetaDataFile& file) {
  file.mEvent.Debug(kReadLineFunction, "File ends with empty line");
  return kNoMore;
}

// Marks the line buffer's last byte before a read: fgets ends its text there
// only when it filled the buffer. A mark among the data bytes would take a
// zero byte read there for the end of the line and split the line in two.
char* MarkLastByte(TQIndexMetaDataFile& file) {
  char* lastByte = file.mBuffer + file.mSize - 1;
  *lastByte = '\n';
  return lastByte;
}

// A line as the record readers meet it: either still in the stream's
// buffer, taken from there but not yet copied into mBuffer, or kept: copied
// into mBuffer, without its line end, as ReadLine leaves it (KeepLine).
struct LineView {
  const char* text = nullptr;  // the line's first byte
  size_t textLength = 0;       // ReadLine's length: up to a zero byte, without the line end
  size_t zeroStop = 0;         // up to a zero byte, with the line end
  size_t byteCount = 0;        // the bytes fgets would store, through the LF
  bool kept = true;            // in mBuffer (see above)
};

// Copies a line that TakeLine took into mBuffer, byte for byte as fgets
// would have stored it, and removes its line end as ReadLine does; from then
// on it is the line in mBuffer.
inline __attribute__((always_inline)) void KeepLine(TQIndexMetaDataFile& file, LineView* view) {
  if (view->kept) return;
  MarkLastByte(file);
  CopyBytes(file.mBuffer, view->text, view->byteCount);
  file.mBuffer[view->byteCount] = '\0';
  // The line end is found from the stream's bytes, not from the fresh copy,
  // whose reading back would wait for the copy to land.
  char* lineEnd = file.mBuffer + view->textLength;
  const size_t lineEndBytes = view->zeroStop - view->textLength;
  if (lineEndBytes == kLineDelimLength) {
    std::memset(lineEnd, '\0', kLineDelimLength);
  } else {
    for (size_t i = 0; i < lineEndBytes; ++i) lineEnd[i] = '\0';
  }
  view->text = file.mBuffer;
  view->kept = true;
}

// Takes the common line, one that lies whole in the stream's buffer and
// leaves the line buffer's last byte alone, without copying it. Returns
// whether it took the line, and then ReadLine's result in `result`; any
// other line is left to fgets, with the stream as it was. A line whose text
// is empty at once ends reading, and is kept.
inline __attribute__((always_inline)) bool TakeLine(TQIndexMetaDataFile& file, LineView* view,
                                                    int* result) {
  tqindex::BufferedLine line;
  const size_t limit = static_cast<size_t>(file.mSize) - 2;
  if (!tqindex::TakeBufferedLine(file.mFile, limit, &line)) return false;
  view->text = line.bytes;
  view->byteCount = line.length;
  view->zeroStop = line.textLength;
  view->textLength = WithoutLineEnd(line.bytes, line.textLength);
  view->kept = false;
  if (line.textLength != 0) {
    *result = kOk;
  } else {
    KeepLine(file, view);
    *result = EmptyLine(file);
  }
  return true;
}

// ReadLine's result when fgets stored nothing, or failed after a full buffer:
// -1 at the end of a file that gave no byte of the line, -1000 with the log
// line on a read error, and -1 otherwise.
int FailedRead(TQIndexMetaDataFile& file, bool nothingRead) {
  if (nothingRead && tqindex::port::AtEnd(file.mFile)) return kNoMore;
  if (!tqindex::port::HasError(file.mFile)) return kNoMore;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(kReadLineFunction, "fgets failed errno %d", errno);
  return kFailed;
}

// ReadLine for the common line (see TakeLine), copied into mBuffer.
bool ReadBufferedLine(TQIndexMetaDataFile& file, size_t* textLength, int* result) {
  LineView view;
  if (!TakeLine(file, &view, result)) return false;
  KeepLine(file, &view);
  *textLength = view.textLength;
  return true;
}

// What ReadLine knows of the block while a line grows it.
struct LineGrowth {
  long long blockSize;  // the largest mSize that the block serves
  long long bound;      // the largest mSize the rest of the file can need; -1 not yet asked
};

// The mSize that a line can need at most when `filled` of its bytes are in
// the buffer: its bytes cannot outnumber those left in the file. 0 where
// that is not known (not a regular file, or no position).
long long SizeForRestOfFile(FILE* stream, size_t filled) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  const int64_t at = tqindex::port::TellFile(stream);
  if (at < 0 || status.st_size < at) return 0;
  return tqindex::RoundedBufferSize(static_cast<long long>(filled) + (status.st_size - at) + 2);
}

// One growth step of ReadLine: mSize grows by one step, as IncreaseBuffer(0)
// makes it grow, but the block moves only when the new size no longer fits
// it, and then to a block of ReadingBlockSize. When that much memory cannot
// be had, the step is left to IncreaseBuffer(0), which tries the exact block
// and reports its failure.
int GrowForLine(TQIndexMetaDataFile& file, size_t filled, LineGrowth* growth) {
  const long long next = static_cast<long long>(file.mSize) + kBufferStep;
  if (tqindex::BufferSizeFits(next) && next <= growth->blockSize) {
    file.mSize = static_cast<int>(next);
    return kOk;
  }
  if (tqindex::BufferSizeFits(next)) {
    if (growth->bound < 0) growth->bound = SizeForRestOfFile(file.mFile, filled);
    const long long size = tqindex::ReadingBlockSize(growth->blockSize, next, growth->bound);
    void* block = std::realloc(file.mBuffer, tqindex::BlockBytesFor(static_cast<int>(size)));
    if (block != nullptr) {
      file.mBuffer = static_cast<char*>(block);
      file.mSize = static_cast<int>(next);
      growth->blockSize = size;
      return kOk;
    }
  }
  if (file.IncreaseBuffer(0) != kOk) return kFailed;
  growth->blockSize = file.mSize;
  return kOk;
}

// ReadLine, also handing back the length of the text it leaves in mBuffer.
//
// When a read fills the buffer the line may go on: the buffer grows by one
// step and reading continues where it stopped, so a long line is read once.
// The steps of mSize are those a fresh read of the line after every growth
// would take, including the step taken when the filling read ended exactly
// on the LF.
int ReadLineInto(TQIndexMetaDataFile& file, size_t* textLength) {
  if (!HasStream(file, kReadLineFunction)) return kFailed;
  if (file.mSize <= 0 && file.IncreaseBuffer(0) != kOk) return kFailed;
  int result = kOk;
  if (file.mBuffer != nullptr && ReadBufferedLine(file, textLength, &result)) return result;

  size_t filled = 0;  // bytes of this line already in the buffer
  LineGrowth growth{file.mSize, -1};
  for (;;) {
    if (file.mBuffer == nullptr) {
      file.mEvent.Debug(kReadLineFunction, "No buffer, mSize %d", file.mSize);
      return kFailed;
    }
    char* lastByte = MarkLastByte(file);
    const int room = file.mSize - static_cast<int>(filled);
    if (tqindex::port::ReadUpToLineFeed(file.mBuffer + filled, room, file.mFile) == nullptr) {
      if (filled == 0 || tqindex::port::HasError(file.mFile)) return FailedRead(file, filled == 0);
      file.mBuffer[filled] = '\0';  // the file ended right after a full buffer
      break;
    }
    if (file.mBuffer[0] == '\0') return EmptyLine(file);
    if (*lastByte != '\0') break;
    const bool endsWithLineFeed = lastByte[-1] == '\n';
    filled = static_cast<size_t>(file.mSize) - 1;
    if (GrowForLine(file, filled, &growth) != kOk) return kFailed;
    if (endsWithLineFeed) break;
  }
  *textLength = TrimLineEnd(file.mBuffer, std::strlen(file.mBuffer));
  return kOk;
}

// GoToEnd's seek, with its log line when it fails.
int SeekToEnd(TQIndexMetaDataFile& file) {
  if (tqindex::port::SeekFile(file.mFile, 0, SEEK_END) == 0) return kOk;
  const tqindex::ErrnoKeeper keepErrno;
  file.mEvent.Debug(kGoToEndFunction, "Error %d seeking to end of file", errno);
  return kNoMore;
}

// Stops writes on a stream whose tail could not be settled, until the next
// GoToEnd; the log line was written where it failed.
int RefuseAppending(FILE* stream, tqindex::AppendingStream* state) {
  state->refused = true;
  tqindex::port::SetError(stream);
  return kFailed;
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
  if (ending.length == 0) return kOk;
  iovec piece = Piece(ending.bytes, ending.length);
  if (!tqindex::WriteWhole(file.mFile, &piece, 1)) {
    const tqindex::ErrnoKeeper keepErrno;
    file.mEvent.Debug(kGoToEndFunction, "Error %d ending the file's last record", errno);
    return RefuseAppending(file.mFile, state);
  }
  file.mEvent.Debug(kGoToEndFunction, "file ends inside a record; ended it before appending");
  return kOk;
}

// The entry of a stream that starts appending. Bytes it wrote before its
// first GoToEnd belong where it stood, so they go out before it appends.
tqindex::AppendingStream* AppendingEntry(TQIndexMetaDataFile& file, int* result) {
  FILE* stream = file.mFile;
  if (tqindex::AppendingStream* state = tqindex::AppendingStreamOf(stream)) return state;
  *result = SeekToEnd(file);
  if (*result != kOk) return nullptr;
  tqindex::AppendingStream* state = tqindex::AddAppendingStream(stream);
  if (state == nullptr) {
    file.mEvent.Debug(kGoToEndFunction, "Out of memory for an appending stream");
    *result = kFailed;
  }
  return state;
}

// GoToEnd on a regular file opened by Create: under the appenders' lock,
// settles the file's tail, hands over what the stream still buffers, and
// makes its descriptor append at the file's end whatever others write.
// Writes are allowed again, whatever failed before.
int StartAppending(TQIndexMetaDataFile& file) {
  FILE* stream = file.mFile;
  int result = kOk;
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
  const size_t pending = tqindex::port::PendingBytes(stream);
  result = SeekToEnd(file);
  handOver.Handed(result == kOk ? static_cast<long long>(pending) : -1);
  if (result != kOk) return result;
  tqindex::port::ForgetOffset(stream);
  std::clearerr(stream);
  return handOver.locked() ? kOk : EndWithoutLock(file, state);
}

// ReadLine for the record readers, which look at most lines only once and
// need just the last one read in mBuffer: a line that TakeLine can take is
// left where it lies. `last`, the line read before, is kept before anything
// else happens to the stream or the line buffer, so that mBuffer holds it
// when this read ends reading.
inline __attribute__((always_inline)) int ReadLineView(TQIndexMetaDataFile& file, LineView* last,
                                                       LineView* view) {
  // A buffer is there only with a size above 0.
  if (file.mFile != nullptr && file.mBuffer != nullptr) {
    int result = kOk;
    if (TakeLine(file, view, &result)) return result;
  }
  KeepLine(file, last);
  size_t length = 0;
  const int rc = ReadLineInto(file, &length);
  view->text = file.mBuffer;
  view->textLength = length;
  view->kept = true;
  return rc;
}

// Whether the `length` bytes at `wanted` and at `key` are the same. Keys
// of one file tend to share their beginnings (paths, prefixes) and differ
// towards their ends, so the last eight bytes are compared first, in one
// word.
bool SameKey(const char* wanted, const char* key, size_t length) {
  if (length >= sizeof(uint64_t) && tqindex::LoadWord(wanted + length - sizeof(uint64_t)) !=
                                        tqindex::LoadWord(key + length - sizeof(uint64_t)))
    return false;
  return std::memcmp(wanted, key, length) == 0;
}

// key.assign(text, length), without the general replace behind it: the
// keys and values of one file mostly keep their lengths from one record to
// the next, so the string mostly keeps its length and only its bytes change.
inline __attribute__((always_inline)) void AssignText(std::string& to, const char* text,
                                                      size_t length) {
  if (to.size() != length) to.resize(length);
  CopyBytes(to.data(), text, length);
}

// Assigns the text of the line after its mark. Should the assignment
// throw, the line is kept first: mBuffer holds the last line read, as ever.
inline __attribute__((always_inline)) void AssignAfterMark(TQIndexMetaDataFile& file,
                                                           LineView* line, std::string& to) {
  try {
    AssignText(to, line->text + 1, line->textLength - 1);
  } catch (...) {
    KeepLine(file, line);
    throw;
  }
}

// Length of the line at `bytes` through its LF, when the LF comes within
// the first `count` bytes and no zero byte before it; else 0.
inline __attribute__((always_inline)) size_t PlainLineLength(const char* bytes, size_t count) {
  const size_t stop = tqindex::FindLineFeedOrZero(bytes, count);
  return stop < count && bytes[stop] == '\n' ? stop + 1 : 0;
}

// The common record: a key line right followed by its value line, both whole
// in the stream's buffer, without zero bytes, and each short enough for the
// line buffer as it is. Takes it at once and returns true, leaving the
// stream, key, value and mBuffer as the walk does; for anything else
// returns false with nothing changed.
bool TakeWholeRecord(TQIndexMetaDataFile& file, std::string& key, std::string& value) {
  char* begin;
  const char* end;
  if (file.mBuffer == nullptr || !tqindex::port::ReadArea(file.mFile, &begin, &end)) return false;
  const size_t limit = static_cast<size_t>(file.mSize) - 2;
  const auto within = [&](const char* at) {
    const size_t left = static_cast<size_t>(end - at);
    return left < limit ? left : limit;
  };
  if (begin[0] != kKeyMark) return false;
  size_t keyBytes = 0, valueBytes = 0;
  if (tqindex::port::kFastByteGroup && static_cast<size_t>(end - begin) >= tqindex::kLineWindow) {
    // In most files of short records both lines end within the kLineWindow
    // bytes from the key line's start, whose LF and zero bytes one test finds.
    const uint64_t stops = tqindex::LineFeedOrZeroWindow(begin);
    const uint64_t later = stops & (stops - 1);
    if (later != 0) {
      const size_t keyStop = static_cast<size_t>(__builtin_ctzll(stops));
      const size_t valueStop = static_cast<size_t>(__builtin_ctzll(later));
      if (begin[keyStop] != '\n' || begin[valueStop] != '\n') return false;
      keyBytes = keyStop + 1;
      valueBytes = valueStop - keyStop;
    }
  }
  if (keyBytes == 0) {
    keyBytes = PlainLineLength(begin, within(begin));
    if (keyBytes == 0 || begin + keyBytes == end) return false;
    valueBytes = PlainLineLength(begin + keyBytes, within(begin + keyBytes));
    if (valueBytes == 0) return false;
  }
  const char* valueLine = begin + keyBytes;
  if (valueLine[0] != kValueMark) return false;

  LineView keyView{begin, WithoutLineEnd(begin, keyBytes), keyBytes, keyBytes, false};
  LineView valueView{valueLine, WithoutLineEnd(valueLine, valueBytes), valueBytes, valueBytes,
                     false};
  tqindex::port::SetReadPosition(file.mFile, valueLine);
  AssignAfterMark(file, &keyView, key);
  tqindex::port::SetReadPosition(file.mFile, valueLine + valueBytes);
  AssignAfterMark(file, &valueView, value);
  KeepLine(file, &valueView);
  return true;
}

// The key that Find looks for.
struct WantedKey {
  const char* key;
  size_t length;

  bool IsKeyOf(const LineView& line) const {
    return line.text[0] == kKeyMark && line.textLength - 1 == length &&
           SameKey(key, line.text + 1, length);
  }
};

// Find's pass over the lines that lie whole in the stream's buffer: each is
// looked at where it lies, the stream moved past it, until the key line
// with the wanted key, which it takes and returns true for. It returns false
// at the first line that it leaves to ReadLineView. Either way `last` is the
// last line taken, not kept (or left as it was, when none was taken).
bool PassToWantedKey(TQIndexMetaDataFile& file, const WantedKey& wanted, LineView* last) {
  char* begin;
  const char* end;
  if (file.mBuffer == nullptr || !tqindex::port::ReadArea(file.mFile, &begin, &end)) return false;
  const size_t limit = static_cast<size_t>(file.mSize) - 2;
  const char* line = begin;
  const char* lastLine = nullptr;
  size_t lastBytes = 0;
  bool found = false;
  while (line != end) {
    const size_t left = static_cast<size_t>(end - line);
    const size_t bytes = PlainLineLength(line, left < limit ? left : limit);
    if (bytes == 0) break;
    lastLine = line;
    lastBytes = bytes;
    line += bytes;
    if (lastLine[0] == kKeyMark && WithoutLineEnd(lastLine, bytes) - 1 == wanted.length &&
        SameKey(wanted.key, lastLine + 1, wanted.length)) {
      found = true;
      break;
    }
  }
  if (lastLine == nullptr) return false;
  *last = LineView{lastLine, WithoutLineEnd(lastLine, lastBytes), lastBytes, lastBytes, false};
  tqindex::port::SetReadPosition(file.mFile, line);
  return found;
}

// The record walk after the stream has been positioned.
int NextRecord(TQIndexMetaDataFile& file, std::string& key, std::string& value) {
  if (TakeWholeRecord(file, key, value)) return kOk;
  LineView last;
  for (;;) {
    LineView line;
    int rc = ReadLineView(file, &last, &line);
    if (rc < 0) return rc;
    last = line;
    if (line.text[0] != kKeyMark) continue;
    AssignAfterMark(file, &last, key);
    rc = ReadLineView(file, &last, &line);
    if (rc < 0) return rc;
    last = line;
    if (line.text[0] != kValueMark) continue;
    AssignAfterMark(file, &last, value);
    KeepLine(file, &last);
    return kOk;
  }
}

// Find's next line, which becomes `last`; false, with mFindStatus set to
// the reader's result, when there is none.
inline __attribute__((always_inline)) bool ReadNextLineForFind(TQIndexMetaDataFile& file,
                                                               LineView* last) {
  LineView line;
  const int rc = ReadLineView(file, last, &line);
  if (rc < 0) {
    file.mFindStatus = rc;
    return false;
  }
  *last = line;
  return true;
}

}  // namespace

// The methods take their strings by value because the exported signatures
// do: a const reference would change the library's ABI.
// NOLINTBEGIN(performance-unnecessary-value-param)

TQIndexMetaDataFile::TQIndexMetaDataFile()
    : mFile(nullptr), mBuffer(nullptr), mOpenMode(0), mSize(0), mFindStatus(0), mEvent() {}

TQIndexMetaDataFile::~TQIndexMetaDataFile() {
  CloseStream(*this, kDestructorFunction);
  std::free(mBuffer);
  mBuffer = nullptr;
}

int TQIndexMetaDataFile::Open(std::string path) {
  CloseStream(*this, kOpenFunction);
  mFile = tqindex::port::OpenFile(path.c_str(), "r");
  if (mFile == nullptr) {
    const tqindex::ErrnoKeeper keepErrno;
    mEvent.Debug(kOpenFunction, "open file %s error %d", path.c_str(), errno);
    return kOpenFailed;
  }
  SupplyBuffer(mFile, true);
  mOpenMode = kModeRead;
  return kOk;
}

int TQIndexMetaDataFile::Create(std::string path) {
  CloseStream(*this, kCreateFunction);
  // An existing file is never emptied: it is created only when missing, and
  // exclusively, so a file that another process makes meanwhile is kept.
  mFile = tqindex::port::OpenFile(path.c_str(), "r+");
  if (mFile == nullptr && errno == ENOENT) {
    mFile = tqindex::port::OpenFile(path.c_str(), "w+x");
    if (mFile == nullptr && errno == EEXIST) mFile = tqindex::port::OpenFile(path.c_str(), "r+");
  }
  if (mFile == nullptr) {
    const tqindex::ErrnoKeeper keepErrno;
    mEvent.Debug(kCreateFunction, "create file %s error %d", path.c_str(), errno);
    return kFailed;
  }
  SupplyBuffer(mFile, false);
  mOpenMode = kModeReadWrite;
  return kOk;
}

int TQIndexMetaDataFile::GoToEnd() {
  if (!HasStream(*this, kGoToEndFunction)) return kFailed;
  if (mOpenMode == kModeReadWrite && IsRegularFile(mFile)) return StartAppending(*this);
  const int result = SeekToEnd(*this);
  // A device has no end to settle; writes are allowed again all the same.
  if (result == kOk && mOpenMode == kModeReadWrite) std::clearerr(mFile);
  return result;
}

int TQIndexMetaDataFile::ReadLine() {
  size_t length = 0;
  return ReadLineInto(*this, &length);
}

int TQIndexMetaDataFile::IncreaseBuffer(int wanted) {
  long long size;
  if (wanted <= 0) {
    size = static_cast<long long>(mSize) + kBufferStep;
  } else if (wanted <= mSize) {
    if (mBuffer != nullptr) return kOk;
    size = mSize;  // the buffer was lost: allocate it again
  } else {
    size = tqindex::RoundedBufferSize(wanted);
  }
  if (!tqindex::BufferSizeFits(size)) {
    mEvent.Debug(kIncreaseBufferFunction, "Out of memory, mSize %d", mSize);
    return kFailed;
  }
  const size_t heldBytes = mBuffer != nullptr ? tqindex::BlockBytesFor(mSize) : 0;
  const size_t neededBytes = tqindex::BlockBytesFor(static_cast<int>(size));
  mSize = static_cast<int>(size);
  if (neededBytes <= heldBytes) return kOk;
  void* block = std::realloc(mBuffer, neededBytes);
  if (block == nullptr) {
    const tqindex::ErrnoKeeper keepErrno;
    std::free(mBuffer);
    mBuffer = nullptr;
    mEvent.Debug(kIncreaseBufferFunction, "Out of memory, mSize %d", mSize);
    return kFailed;
  }
  mBuffer = static_cast<char*>(block);
  return kOk;
}

int TQIndexMetaDataFile::Close() { return CloseStream(*this, kCloseFunction); }

int TQIndexMetaDataFile::GetFirst(std::string& key, std::string& value) {
  if (!HasStream(*this, kGetFirstFunction)) return kFailed;
  HandOverPending(*this, kGetFirstFunction);
  tqindex::port::SeekFile(mFile, 0, SEEK_SET);
  return NextRecord(*this, key, value);
}

int TQIndexMetaDataFile::GetNext(std::string& key, std::string& value) {
  if (!HasStream(*this, kGetNextFunction)) return kFailed;
  return NextRecord(*this, key, value);
}

char* TQIndexMetaDataFile::Find(std::string key) {
  if (mFile == nullptr) return nullptr;
  HandOverPending(*this, kFindFunction);
  tqindex::port::SeekFile(mFile, 0, SEEK_SET);
  // The key counts up to its first zero byte, as a line's text does; the
  // lengths of key and line settle most key lines without reading them.
  const WantedKey wanted{key.c_str(), std::strlen(key.c_str())};
  LineView last;
  for (;;) {
    if (!PassToWantedKey(*this, wanted, &last)) {
      if (!ReadNextLineForFind(*this, &last)) return nullptr;
      if (!wanted.IsKeyOf(last)) continue;
    }
    if (!ReadNextLineForFind(*this, &last)) return nullptr;
    if (last.text[0] == kValueMark) {
      KeepLine(*this, &last);
      return mBuffer + 1;
    }
  }
}

int TQIndexMetaDataFile::WriteRecord(std::string key, std::string value) {
  if (!WriteAllowed(*this)) return kFailed;
  int written = 0;
  if (PutPlainRecord(mFile, key, value, &written)) return written;
  size_t keyLength = 0, valueLength = 0;
  if (!MeasureForWriting(*this, key, &keyLength) ||
      !MeasureForWriting(*this, value, &valueLength) ||
      !EndsWithoutCarriageReturn(*this, key, keyLength) ||
      !EndsWithoutCarriageReturn(*this, value, valueLength) ||
      !FitsOrRefuse(*this, keyLength, valueLength))
    return kFailed;
  return PutRecord(*this, key.data(), keyLength, value.data(), valueLength);
}

int TQIndexMetaDataFile::WriteRecord(std::string key, void* blob, int count) {
  if (!WriteAllowed(*this)) return kFailed;
  size_t keyLength = 0;
  if (!MeasureForWriting(*this, key, &keyLength) ||
      !EndsWithoutCarriageReturn(*this, key, keyLength))
    return kFailed;
  // The smallest blob is a header, four unused bytes and one zero unit.
  if (blob == nullptr || count < 6 || count > INT_MAX / 2) {
    mEvent.Debug(kWriteRecordFunction, "invalid wide-text blob, count %d", count);
    return kFailed;
  }
  if (IncreaseBuffer(2 * count) != kOk) return kFailed;

  unsigned char* bytes = static_cast<unsigned char*>(blob);
  unsigned char* text = bytes + tqindex::kWideTextOffset;
  const size_t units = static_cast<size_t>(count / 2);
  const size_t textUnits = units - tqindex::kWideTextOffset / tqindex::kWideUnitBytes;
  // A text that ends with the blob is stored whole. In UTF-8 it can take all
  // 2 × count bytes of the value, so the buffer keeps one more for its end.
  const bool endsInBlob = tqindex::TextEndsInBlob(text, textUnits);
  if (!endsInBlob && IncreaseBuffer(2 * count + 1) != kOk) return kFailed;

  if (!tqindex::IsZeroUnit(bytes + (units - 1) * tqindex::kWideUnitBytes))
    mEvent.Debug(kWriteRecordFunction, "!!!!!!!!!! ======= expect null terminated wchar_t*");

  tqindex::EncodeHeaderLetters(bytes, mBuffer);
  char* utf8 = mBuffer + tqindex::kWideHeaderLetters;
  size_t utf8End = tqindex::ConvertBoundedWideText(text, textUnits, endsInBlob, utf8, mSize);
  // The value is at most mSize - 1 bytes long.
  mBuffer[mSize - 1] = '\0';
  const size_t utf8Limit = static_cast<size_t>(mSize) - 1 - tqindex::kWideHeaderLetters;
  if (utf8End > utf8Limit) utf8End = utf8Limit;
  // The header letters hold no line break, and the bytes past the text's
  // zero byte are no part of the value.
  const size_t utf8Length = tqindex::ReplaceLineBreaks(utf8, utf8End);
  const size_t valueLength = tqindex::kWideHeaderLetters + utf8Length;
  if (!FitsOrRefuse(*this, keyLength, valueLength)) return kFailed;
  return PutRecord(*this, key.data(), keyLength, mBuffer, valueLength);
}

int TQIndexMetaDataFile::ReplaceCharacter(char* area, int count, const char* set,
                                          char replacement) {
  if (count <= 0 || area == nullptr || set == nullptr) return 0;
  const size_t setLength = std::strlen(set);
  if (setLength <= kLargestSetSearchedByteByByte) {
    // A few bytes to find are found fastest one after the other with memchr.
    // Replacing in turn ends as replacing in one pass: a byte that a pass
    // sets to the replacement only meets the replacement again.
    for (size_t s = 0; s < setLength; ++s)
      ReplaceEvery(area, static_cast<size_t>(count), set[s], replacement);
    return 0;
  }
  bool inSet[256] = {};
  for (const char* c = set; *c != '\0'; ++c) inSet[static_cast<unsigned char>(*c)] = true;
  for (int i = 0; i < count; ++i) {
    if (inSet[static_cast<unsigned char>(area[i])]) area[i] = replacement;
  }
  return 0;
}

char* RemoveCRLF(char* text) {
  TrimLineEnd(text, std::strlen(text));
  return text;
}

void StripTrailingWhitespace(char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    char c = text[length - 1];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    text[--length] = '\0';
  }
}

// NOLINTEND(performance-unnecessary-value-param)
