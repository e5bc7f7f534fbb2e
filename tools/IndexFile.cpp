#include "IndexFile.h"

#include <cerrno>

#include "ToolError.h"

namespace tqcli {

namespace {

constexpr int kOk = 0;
constexpr int kNoMore = -1;

// The library logs failures through the host logger, which keeps errno, so
// errno still holds the reason of the failing system call when a result
// comes back. It is cleared first so that a failure without one reads as
// "unknown error" rather than as some older reason.
template <typename Result, typename Call>
Result CallKeepingErrno(Call call, int* error) {
  errno = 0;
  Result result = call();
  *error = errno;
  return result;
}

void OpenForReading(TQIndexMetaDataFile& file, const std::string& path) {
  int error = 0;
  if (CallKeepingErrno<int>([&] { return file.Open(path); }, &error) != kOk)
    FailIo(path, "cannot open for reading", error);
}

}  // namespace

void WalkRecords(const std::string& path, const RecordVisitor& visit) {
  TQIndexMetaDataFile file;
  OpenForReading(file, path);
  std::string key, value;
  int error = 0;
  int rc = CallKeepingErrno<int>([&] { return file.GetFirst(key, value); }, &error);
  while (rc == kOk) {
    visit(key, value);
    rc = CallKeepingErrno<int>([&] { return file.GetNext(key, value); }, &error);
  }
  if (rc != kNoMore) FailIo(path, "cannot read", error);
}

bool FindRecord(const std::string& path, const std::string& key, std::string* value) {
  TQIndexMetaDataFile file;
  OpenForReading(file, path);
  int error = 0;
  const char* found = CallKeepingErrno<const char*>([&] { return file.Find(key); }, &error);
  if (found != nullptr) {
    *value = found;
    return true;
  }
  if (file.mFindStatus != kNoMore) FailIo(path, "cannot read", error);
  return false;
}

void AppendRecord(const std::string& path, const RecordWriter& write) {
  TQIndexMetaDataFile file;
  int error = 0;
  if (CallKeepingErrno<int>([&] { return file.Create(path); }, &error) != kOk)
    FailIo(path, "cannot open for writing", error);
  if (CallKeepingErrno<int>([&] { return file.GoToEnd(); }, &error) != kOk)
    FailIo(path, "cannot move to the end", error);
  if (CallKeepingErrno<int>([&] { return write(file); }, &error) < 0)
    FailIo(path, "cannot write the record", error);
  if (CallKeepingErrno<int>([&] { return file.Close(); }, &error) != kOk)
    FailIo(path, "the record was lost when the file was closed", error);
}

}  // namespace tqcli
