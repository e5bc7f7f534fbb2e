#include "files/IndexFile.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files/Durability.h"
#include "files/FileKind.h"
#include "files/LibraryLog.h"
#include "files/RecordRules.h"
#include "output/Escaping.h"
#include "output/Progress.h"
#include "output/ToolError.h"
#include "port/Port.h"

namespace tqcli {

namespace {

using tqindex::kResultFailed;
using tqindex::kResultNoMore;
using tqindex::kResultOk;

// The library's readers report a failed read as -1000 without saying why;
// the stream and the line buffer tell.
std::string WhyReadFailed(const TQIndexMetaDataFile& file, int errnoAfterRead) {
  if (file.mFile != nullptr && std::ferror(file.mFile) != 0) return SystemReason(errnoAfterRead);
  if (file.mBuffer == nullptr) return "no memory for the line buffer: " + SystemReason(ENOMEM);
  return "a line is longer than the library's line buffer can hold (2 GiB)";
}

// What a run of zero bytes is made of, with the line ends among it.
bool IsZeroRunByte(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Whether `bytes` hold anything else. A run is mostly zero bytes, so they
// are passed over eight at a time.
bool HoldsOtherThanZeroRun(const char* bytes, size_t count) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    if (word != 0) break;
  }
  for (; i < count; ++i)
    if (!IsZeroRunByte(bytes[i])) return true;
  return false;
}

constexpr size_t kScanChunk = size_t{1} << 20;

// The size of the open file, or -1.
long long SizeOf(FILE* stream) {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// GoToEnd cuts what a write that never completed left at the file's end (a
// record cut short, or zero bytes that a power loss left): the file is then
// shorter than before, and the operator hears where it was cut.
void ReportCut(const std::string& path, long long before, long long after) {
  if (after < 0 || after >= before || !NoticesWanted()) return;
  ReportError(Escaped(path) + ": cut " + std::to_string(before - after) + " bytes at offset " +
              std::to_string(after) +
              " before appending: the file ended inside a record that was never written whole");
}

}  // namespace

std::string Described(const EarlyStop& stop) {
  const char kWhy[] = "a line that begins with a zero byte";
  const char kAdvice[] = " (run tqindex check)";
  if (!stop.offset)
    return std::string("reading stopped at ") + kWhy + ", with bytes behind it" + kAdvice;
  std::string text = "reading stopped at offset " + std::to_string(*stop.offset) + ", at " + kWhy;
  if (stop.unreadBytes)
    text += "; " + std::to_string(*stop.unreadBytes) + " bytes from there on are not read";
  return text + kAdvice;
}

IndexReader::IndexReader(const std::string& path, bool allowStandardInput) : path_(path) {
  if (allowStandardInput && path == kStandardInput) {
    path_ = "standard input";
    // The library reads the stream it is given; a stream of its own on a
    // copy of the descriptor leaves standard input open for the rest.
    const int copy = ::dup(STDIN_FILENO);
    file_.mFile = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
    if (file_.mFile == nullptr) {
      const int errnoOfOpen = errno;
      if (copy >= 0) ::close(copy);
      FailIo(path_, "cannot read", errnoOfOpen);
    }
    Watch();
    return;
  }
  const OpenedFile opened = OpenReadableFile(path);
  errno = 0;
  const int result = file_.Open(PathOfOpenFile(opened.descriptor()));
  const int errnoAfterOpen = errno;
  if (result != kResultOk) FailIo(path, "cannot open for reading", errnoAfterOpen);
  RequireSameFile(file_.mFile, opened, path);
  Watch();
}

IndexReader::~IndexReader() { watch_.GiveBack(&file_.mFile); }

void IndexReader::Watch() {
  if (!watch_.Take(&file_.mFile)) FailIo(path_, "cannot read", errno);
}

// The area's last line feed, searched once for each fill of the area.
void IndexReader::NoteArea(const char* at, const char* end) {
  areaFills_ = watch_.Fills();
  const char* lastLineFeed = tqindex::port::FindLastByte(at, '\n', static_cast<size_t>(end - at));
  areaLinesEnd_ = lastLineFeed != nullptr ? lastLineFeed + 1 : at;
}

bool IndexReader::LongKeyLineAhead(const char* at) const {
  const char* keyEnd =
      static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(areaLinesEnd_ - at)));
  return keyEnd != nullptr && keyEnd + 1 < areaLinesEnd_ && keyEnd[1] == tqindex::kValueMark;
}

// One step of the library's walk, line by line: a key line, and the line
// after it, which makes a record when it is a value line and is passed
// over when it is not. `*taken`: a record was read; its value is the text
// of the line in the library's line buffer.
int IndexReader::NextRecordByLines(std::string* key, std::string_view* value, bool* taken) {
  *taken = false;
  errno = 0;
  int read = file_.ReadLine();
  if (read != kResultOk || file_.mBuffer[0] != tqindex::kKeyMark) return read;
  key->assign(file_.mBuffer + 1);
  errno = 0;
  read = file_.ReadLine();
  if (read != kResultOk || file_.mBuffer[0] != tqindex::kValueMark) return read;
  *value = std::string_view(file_.mBuffer + 1);
  *taken = true;
  return read;
}

void IndexReader::WalkKeys(const std::function<void(std::string_view key)>& visit) {
  // The walk's own rule, line by line: a key line, and the line after it,
  // which makes a record when it is a value line and is passed over when
  // it is not.
  std::string key;
  int read = kResultOk;
  while (read == kResultOk) {
    errno = 0;
    read = file_.ReadLine();
    if (read != kResultOk || file_.mBuffer[0] != tqindex::kKeyMark) continue;
    key.assign(file_.mBuffer + 1);
    read = file_.ReadLine();
    if (read == kResultOk && file_.mBuffer[0] == tqindex::kValueMark) visit(key);
  }
  if (read != kResultNoMore) FailRead(errno);
}

std::optional<std::string_view> IndexReader::Find(const std::string& key) {
  errno = 0;
  const char* found = file_.Find(key);
  const int errnoAfterFind = errno;
  if (found != nullptr) return std::string_view(found);
  if (file_.mFindStatus != kResultNoMore) FailRead(errnoAfterFind);
  return std::nullopt;
}

uint64_t IndexReader::size() const { return RegularFileSize(watch_.descriptor()); }

bool IndexReader::TookCutLastLine() const {
  const std::optional<MisreadLine> misread = watch_.MisreadBefore(UINT64_MAX);
  return misread && misread->kind == MisreadLine::kNoLineFeedAtEnd && std::feof(file_.mFile) != 0;
}

std::optional<std::string> IndexReader::Misread(bool toTheEnd) const {
  const off_t position = ::ftello(file_.mFile);
  const uint64_t taken = position >= 0 ? static_cast<uint64_t>(position) : UINT64_MAX;
  if (const std::optional<MisreadLine> misread = watch_.MisreadBefore(taken))
    return Described(*misread);
  const std::optional<MisreadLine> tooLong = watch_.TooLong();
  if (toTheEnd && tooLong) return Described(*tooLong);
  return std::nullopt;
}

std::optional<EarlyStop> IndexReader::StoppedEarly() {
  if (std::feof(file_.mFile) != 0) return std::nullopt;  // reading met the end itself
  const off_t position = ::ftello(file_.mFile);
  if (!HoldsMoreThanZeroRuns()) return std::nullopt;
  EarlyStop stop;
  stop.offset = watch_.EndOfReading();
  if (!stop.offset && position >= 0)
    stop.offset = StartOfLineBefore(static_cast<uint64_t>(position));
  const uint64_t bytes = size();
  if (stop.offset && bytes >= *stop.offset && bytes > 0) stop.unreadBytes = bytes - *stop.offset;
  return stop;
}

// Reads on from where reading stopped. A run longer than any line the
// readers hold is damage too, and that also ends the scan of an endless
// source such as /dev/zero.
bool IndexReader::HoldsMoreThanZeroRuns() {
  std::vector<char> chunk(kScanChunk);
  uint64_t scanned = 0;
  for (;;) {
    errno = 0;
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), file_.mFile);
    const int errnoOfRead = errno;
    if (HoldsOtherThanZeroRun(chunk.data(), got)) return true;
    if (got < chunk.size()) {
      if (std::ferror(file_.mFile) != 0) FailIo(path_, "cannot read", errnoOfRead);
      return false;
    }
    scanned += got;
    if (scanned > static_cast<uint64_t>(kLongestReadableLine)) return true;
  }
}

// The start of the line that reading took last, which ended at `position`:
// after the LF before it. Its last byte taken is its own LF or, when the
// line was too long to take whole, one of its zero bytes; no LF lies
// between. Not known when the file cannot be read at an offset (a pipe).
std::optional<uint64_t> IndexReader::StartOfLineBefore(uint64_t position) const {
  const int descriptor = watch_.descriptor();
  char chunk[4096];
  uint64_t to = position > 0 ? position - 1 : 0;
  while (to > 0) {
    const uint64_t from = to > sizeof chunk ? to - sizeof chunk : 0;
    const size_t wanted = static_cast<size_t>(to - from);
    const ssize_t got = ::pread(descriptor, chunk, wanted, static_cast<off_t>(from));
    if (got < 0 || static_cast<size_t>(got) != wanted) return std::nullopt;
    const char* lineFeed = tqindex::port::FindLastByte(chunk, '\n', wanted);
    if (lineFeed != nullptr) return from + static_cast<uint64_t>(lineFeed - chunk) + 1;
    to = from;
  }
  return uint64_t{0};
}

void IndexReader::FailRead(int errnoAfterRead) {
  if (const std::optional<MisreadLine> tooLong = watch_.TooLong())
    FailDamaged(path_, Described(*tooLong));
  FailIoBecause(path_, "cannot read", WhyReadFailed(file_, errnoAfterRead));
}

IndexAppender::IndexAppender(const std::string& path, bool sync, const std::string& shownAs)
    : path_(path), name_(shownAs.empty() ? path : shownAs), sync_(sync) {
  OpenedFile opened = OpenAppendableFile(path);
  made_ = opened.made();
  Start(opened);
  // Only a file made now needs its folder synced: its entry there is new.
  if (made_) folder_ = ::dup(opened.folder());
}

IndexAppender::IndexAppender(int descriptor, bool sync, const std::string& shownAs)
    : path_(shownAs), name_(shownAs), sync_(sync), made_(false) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    const int errnoOfFstat = errno;
    FailIo(name_, "cannot look at the new file beside it", errnoOfFstat);
  }
  const int copy = ::dup(descriptor);
  if (copy < 0) {
    const int errnoOfDup = errno;
    FailIo(name_, "cannot open for writing", errnoOfDup);
  }
  const OpenedFile opened(copy, -1, std::string(), info, false);
  Start(opened);
}

IndexAppender::~IndexAppender() {
  if (folder_ >= 0) ::close(folder_);
}

// Hands the library the file that was walked to and opened, and moves to
// its end.
void IndexAppender::Start(const OpenedFile& opened) {
  errno = 0;
  const int created = file_.Create(PathOfOpenFile(opened.descriptor()));
  const int errnoAfterCreate = errno;
  if (created != kResultOk) FailIo(name_, "cannot open for writing", errnoAfterCreate);
  RequireSameFile(file_.mFile, opened, name_);
  const long long sizeBefore = SizeOf(file_.mFile);
  errno = 0;
  const int atEnd = file_.GoToEnd();
  const int errnoAfterGoToEnd = errno;
  if (atEnd != kResultOk) FailIo(name_, "cannot move to the end", errnoAfterGoToEnd);
  ReportCut(name_, sizeBefore, SizeOf(file_.mFile));
  struct rlimit fileSize {};
  const off_t end = ::ftello(file_.mFile);
  if (::getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY && end >= 0) {
    end_ = static_cast<uint64_t>(end);
    sizeLimit_ = fileSize.rlim_cur;
  }
}

// A write beyond the file size limit stores the first part of the record
// and fails with EFBIG; refused before it, the record is not cut.
void IndexAppender::RequireRoomFor(uint64_t keyBytes, uint64_t valueBytes) {
  const uint64_t bytes = keyBytes + valueBytes + kRecordFramingBytes;
  if (end_ > sizeLimit_ || bytes > sizeLimit_ - end_) FailIo(name_, "cannot write", EFBIG);
  end_ += bytes;
}

void IndexAppender::Write(std::string key, std::string value) {
  RequireRoomFor(key.size(), value.size());
  errno = 0;
  const int written = file_.WriteRecord(std::move(key), std::move(value));
  const int errnoAfterWrite = errno;
  CheckWritten(written, errnoAfterWrite);
}

void IndexAppender::WriteWide(const std::string& key, WideBlob& blob) {
  RequireRoomFor(key.size(), blob.storedBytes());
  errno = 0;
  const int written = file_.WriteRecord(key, blob.data(), blob.count());
  const int errnoAfterWrite = errno;
  CheckWritten(written, errnoAfterWrite);
}

size_t IndexAppender::AppendRecordBytes(const char* bytes, size_t length, int* error) const {
  *error = 0;
  if (std::fflush(file_.mFile) != 0) {
    *error = errno;
    return 0;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t written = ::write(fileno(file_.mFile), bytes + done, length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(written);
  }
  return done;
}

// Arguments are checked before anything is written, so a refusal by the
// library's own rules is unexpected; its log line (-v) says why.
void IndexAppender::CheckWritten(int written, int errnoAfterWrite) {
  if (written == kResultFailed)
    FailIoBecause(name_, "cannot write", "the library refused the record");
  if (written < 0) FailIo(name_, "cannot write", errnoAfterWrite);
}

void IndexAppender::HandOver() {
  // GoToEnd hands the buffered records to the system under the lock that
  // appenders share, which a flush of the stream itself would not take.
  errno = 0;
  const int handed = file_.GoToEnd();
  const int errnoAfterGoToEnd = errno;
  if (handed != kResultOk) FailIo(name_, "cannot write", errnoAfterGoToEnd);
}

std::optional<uint64_t> IndexAppender::Size() const {
  struct stat info {};
  if (file_.mFile == nullptr || ::fstat(fileno(file_.mFile), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

void IndexAppender::Finish() {
  HandOver();
  FlushToDisk(file_.mFile, name_, sync_);
  errno = 0;
  const int closed = file_.Close();
  const int errnoAfterClose = errno;
  if (closed != kResultOk) FailIo(name_, "cannot close", errnoAfterClose);
  if (sync_ && folder_ >= 0) SyncFolder(folder_, FolderOf(path_));
}

}  // namespace tqcli
