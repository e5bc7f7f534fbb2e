// Reading and writing an index metadata file through the library, with
// every failing call turned into a ToolError that names the file and the
// reason.
#ifndef TQINDEX_TOOLS_INDEXFILE_H
#define TQINDEX_TOOLS_INDEXFILE_H

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TQIndexMetaDataFile.h"
#include "common/ByteMasks.h"
#include "files/FileKind.h"
#include "files/WatchedReading.h"
#include "index_metadata/RecordFormat.h"
#include "output/WideValue.h"
#include "port/Port.h"

namespace tqcli {

// What stands for standard input where a file may be read from it.
constexpr const char kStandardInput[] = "-";

// Where a walk or a lookup that ended without failing stopped before the
// end of the file: at a line that begins with a zero byte, which ends
// reading for every reader, with bytes behind it other than zero bytes and
// line ends (a run of those alone holds no record, and the next append
// mends it).
struct EarlyStop {
  std::optional<uint64_t> offset;       // of that line; not known on a pipe
  std::optional<uint64_t> unreadBytes;  // from there to the end of the file
};

// "reading stopped at offset N, at a line that begins with a zero byte; M
// bytes from there on are not read (run tqindex check)"
std::string Described(const EarlyStop& stop);

// A file opened read only: a regular file, or standard input for "-" where
// a subcommand allows it.
class IndexReader {
 public:
  IndexReader(const std::string& path, bool allowStandardInput);
  ~IndexReader();
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;

  // Hands every record to `visit`, in file order, as the library's walk
  // reads them. Here, so that a visitor of millions of short records is
  // called without an indirection. The views are valid until the next
  // record: a record whose lines lie whole in the stream's read area is
  // taken by the library's walk; any other, which may hold a line of any
  // length, is read line by line with the walk's own rule, its value left
  // where it lies in the library's line buffer, so that a long value is
  // never held twice.
  template <typename Visit>
  void Walk(Visit&& visit) {
    std::string key, value;
    std::string_view valueInLine;
    tqindex::port::SeekFile(file_.mFile, 0, SEEK_SET);  // as the library's walk begins
    int read = tqindex::kResultOk;
    int errnoAfterRead = 0;
    while (read == tqindex::kResultOk) {
      errno = 0;
      if (WholeRecordAhead()) {
        read = file_.GetNext(key, value);
        errnoAfterRead = errno;
        if (read == tqindex::kResultOk) visit(std::string_view(key), std::string_view(value));
        continue;
      }
      bool taken = false;
      read = NextRecordByLines(&key, &valueInLine, &taken);
      errnoAfterRead = errno;
      if (taken) visit(std::string_view(key), valueInLine);
    }
    if (read != tqindex::kResultNoMore) FailRead(errnoAfterRead);
  }
  // The keys of the records that Walk hands out, in the same order, without
  // copying out their values.
  void WalkKeys(const std::function<void(std::string_view key)>& visit);
  // The value of the first record with `key`, where it lies in the
  // library's line buffer: valid until the next read. Nullopt when no
  // record has it.
  std::optional<std::string_view> Find(const std::string& key);
  // The path, or "standard input".
  const std::string& name() const { return path_; }
  // The file's size in bytes; 0 when it is no regular file (a pipe).
  uint64_t size() const;
  // After Walk or Find: what the readers misread among the lines they took,
  // described; the first of them in the file. `toTheEnd`: reading went on
  // until it could not (a walk, a lookup that found nothing), and a line
  // too long to hold that stopped it counts too.
  std::optional<std::string> Misread(bool toTheEnd) const;
  // Whether the last line that reading took is the file's last line, cut
  // short before its line feed: a record that an append cuts off first.
  bool TookCutLastLine() const;
  // After Walk, or a Find that found nothing: whether reading stopped before
  // the end of the file. Reads on to find out.
  std::optional<EarlyStop> StoppedEarly();

 private:
  void Watch();
  // Whether the next two lines lie whole in the stream's read area and make
  // a record: a key line, then a value line. The library's walk then takes
  // that record, and no line beyond it, from the area. Every line before
  // the area's last line feed ends in it, so only the key line's end is
  // looked for: in one window of bytes, as the library's walk finds it.
  bool WholeRecordAhead() {
    char* at = nullptr;
    const char* end = nullptr;
    if (!tqindex::port::ReadArea(file_.mFile, &at, &end) || at[0] != tqindex::kKeyMark)
      return false;
    if (watch_.Fills() != areaFills_) NoteArea(at, end);
    if (areaLinesEnd_ <= at) return false;
    if (tqindex::port::kFastByteGroup &&
        static_cast<size_t>(areaLinesEnd_ - at) > tqindex::kLineWindow) {
      const uint64_t lineFeeds = tqindex::MarkLineWindow(at).lineFeeds;
      if (lineFeeds != 0) return at[__builtin_ctzll(lineFeeds) + 1] == tqindex::kValueMark;
    }
    return LongKeyLineAhead(at);
  }
  void NoteArea(const char* at, const char* end);
  bool LongKeyLineAhead(const char* at) const;
  int NextRecordByLines(std::string* key, std::string_view* value, bool* taken);
  [[noreturn]] void FailRead(int errnoAfterRead);
  bool HoldsMoreThanZeroRuns();
  std::optional<uint64_t> StartOfLineBefore(uint64_t position) const;

  std::string path_;
  // The library reads file_'s stream through it, until the destructor
  // gives the stream its own back.
  WatchedReading watch_;
  TQIndexMetaDataFile file_;
  // The read area's lines that end in it end before this; known for the
  // area of that fill.
  uint64_t areaFills_ = 0;
  const char* areaLinesEnd_ = nullptr;
};

// A file opened for appending: an existing regular file, or one made now.
// Finish makes the records durable; without it they may be lost.
class IndexAppender {
 public:
  // `sync`: Finish waits until the records (and the file's entry in its
  // folder, when the file is made now) are on disk. `shownAs`, when given,
  // is the name its messages give the file: the file that a side file at
  // `path` is written for.
  IndexAppender(const std::string& path, bool sync, const std::string& shownAs = std::string());
  // The regular file open as `descriptor` (a side file, made empty),
  // named `shownAs` in messages. The descriptor stays the caller's.
  IndexAppender(int descriptor, bool sync, const std::string& shownAs);
  ~IndexAppender();
  IndexAppender(const IndexAppender&) = delete;
  IndexAppender& operator=(const IndexAppender&) = delete;

  // By value, as the library's writer takes them: a caller that moves its
  // strings in spares a copy of a long record.
  void Write(std::string key, std::string value);
  void WriteWide(const std::string& key, WideBlob& blob);
  // Appends bytes that hold whole records, as the library's writer wrote
  // them into another file, each write of them ending at a record's end, so
  // that other appenders' records come between them, never inside one.
  // Returns how many bytes went out: fewer than `length`, with `*error` set,
  // when a write failed.
  size_t AppendRecordBytes(const char* bytes, size_t length, int* error) const;
  // Hands the records that the library's writer still buffers to the
  // system, whole, as GoToEnd does.
  void HandOver();
  // The file's size now; nullopt when it cannot be found out.
  std::optional<uint64_t> Size() const;
  // Writes out what is buffered, syncs, and closes the file.
  void Finish();

 private:
  void Start(const OpenedFile& opened);
  void CheckWritten(int written, int errnoAfterWrite);
  void RequireRoomFor(uint64_t keyBytes, uint64_t valueBytes);

  std::string path_;
  std::string name_;  // in messages
  bool sync_;
  bool made_;
  int folder_ = -1;  // of a file made now, to sync its entry
  // Where the next record goes, and the largest size the file may reach
  // (ulimit -f); no limit when the end is not known.
  uint64_t end_ = 0;
  uint64_t sizeLimit_ = UINT64_MAX;
  TQIndexMetaDataFile file_;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_INDEXFILE_H
