#include "IndexFile.h"

#include <unistd.h>

#include <cerrno>

#include "Durability.h"
#include "FileKind.h"
#include "Progress.h"
#include "ToolError.h"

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

}  // namespace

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
    return;
  }
  const FileIdentity identity = RequireReadableFile(path);
  errno = 0;
  const int opened = file_.Open(path);
  const int errnoAfterOpen = errno;
  if (opened != kResultOk) FailIo(path, "cannot open for reading", errnoAfterOpen);
  RequireSameRegularFile(fileno(file_.mFile), path, &identity);
}

void IndexReader::Walk(const RecordVisitor& visit) {
  std::string key, value;
  errno = 0;
  int read = file_.GetFirst(key, value);
  int errnoAfterRead = errno;
  while (read == kResultOk) {
    visit(key, value);
    errno = 0;
    read = file_.GetNext(key, value);
    errnoAfterRead = errno;
  }
  if (read != kResultNoMore) FailRead(errnoAfterRead);
}

std::optional<std::string> IndexReader::Find(const std::string& key) {
  errno = 0;
  const char* found = file_.Find(key);
  const int errnoAfterFind = errno;
  if (found != nullptr) return std::string(found);
  if (file_.mFindStatus != kResultNoMore) FailRead(errnoAfterFind);
  return std::nullopt;
}

uint64_t IndexReader::size() const { return RegularFileSize(fileno(file_.mFile)); }

void IndexReader::FailRead(int errnoAfterRead) {
  FailIoBecause(path_, "cannot read", WhyReadFailed(file_, errnoAfterRead));
}

IndexAppender::IndexAppender(const std::string& path, bool sync) : path_(path), sync_(sync) {
  FileIdentity identity;
  made_ = !RequireWritableFile(path, &identity);
  errno = 0;
  const int created = file_.Create(path);
  const int errnoAfterCreate = errno;
  if (created != kResultOk) FailIo(path, "cannot open for writing", errnoAfterCreate);
  RequireSameRegularFile(fileno(file_.mFile), path, made_ ? nullptr : &identity);
  errno = 0;
  const int atEnd = file_.GoToEnd();
  const int errnoAfterGoToEnd = errno;
  if (atEnd != kResultOk) FailIo(path, "cannot move to the end", errnoAfterGoToEnd);
}

void IndexAppender::Write(const std::string& key, const std::string& value) {
  errno = 0;
  const int written = file_.WriteRecord(key, value);
  const int errnoAfterWrite = errno;
  CheckWritten(written, errnoAfterWrite);
}

void IndexAppender::WriteWide(const std::string& key, WideBlob& blob) {
  errno = 0;
  const int written = file_.WriteRecord(key, blob.data(), blob.count());
  const int errnoAfterWrite = errno;
  CheckWritten(written, errnoAfterWrite);
}

// Arguments are checked before anything is written, so a refusal by the
// library's own rules is unexpected; its log line (-v) says why.
void IndexAppender::CheckWritten(int written, int errnoAfterWrite) {
  if (written == kResultFailed)
    FailIoBecause(path_, "cannot write", "the library refused the record");
  if (written < 0) FailIo(path_, "cannot write", errnoAfterWrite);
}

void IndexAppender::Finish() {
  FlushToDisk(file_.mFile, path_, sync_);
  errno = 0;
  const int closed = file_.Close();
  const int errnoAfterClose = errno;
  if (closed != kResultOk) FailIo(path_, "cannot close", errnoAfterClose);
  if (sync_ && made_) SyncFolder(FolderOf(path_));
}

}  // namespace tqcli
