// The index metadata file's methods: opening, closing, the line buffer,
// and the reader's and writer's entry points.
#include "TQIndexMetaDataFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/StreamBufferSizes.h"
#include "index_metadata/LineBuffer.h"
#include "index_metadata/RecordFileCommon.h"
#include "index_metadata/RecordFormat.h"
#include "index_metadata/RecordReader.h"
#include "index_metadata/RecordWriter.h"
#include "index_metadata/WideText.h"
#include "port/ErrnoKeeper.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"

namespace tqindex {
namespace {

bool IsRegularFile(FILE* stream) {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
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

}  // namespace
}  // namespace tqindex

// The methods are written in the terms of the reader and the writer.
using namespace tqindex;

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
    return kResultOpenFailed;
  }
  SupplyBuffer(mFile, true);
  mOpenMode = kModeRead;
  return kResultOk;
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
    return kResultFailed;
  }
  SupplyBuffer(mFile, false);
  mOpenMode = kModeReadWrite;
  return kResultOk;
}

int TQIndexMetaDataFile::GoToEnd() {
  if (!HasStream(*this, kGoToEndFunction)) return kResultFailed;
  if (mOpenMode == kModeReadWrite && IsRegularFile(mFile)) return StartAppending(*this);
  const int result = SeekToEnd(*this);
  // A device has no end to settle; writes are allowed again all the same.
  if (result == kResultOk && mOpenMode == kModeReadWrite) std::clearerr(mFile);
  return result;
}

int TQIndexMetaDataFile::ReadLine() {
  StoredLine line;
  const int result = ReadNextLine(*this, &line);
  KeepLine(*this, &line);
  return result;
}

int TQIndexMetaDataFile::IncreaseBuffer(int wanted) {
  long long size;
  if (wanted <= 0) {
    size = static_cast<long long>(mSize) + kBufferStep;
  } else if (wanted <= mSize) {
    if (mBuffer != nullptr) return kResultOk;
    size = mSize;  // the buffer was lost: allocate it again
  } else {
    size = tqindex::RoundedBufferSize(wanted);
  }
  if (!tqindex::BufferSizeFits(size)) {
    mEvent.Debug(kIncreaseBufferFunction, "Out of memory, mSize %d", mSize);
    return kResultFailed;
  }
  const size_t heldBytes = mBuffer != nullptr ? tqindex::BlockBytesFor(mSize) : 0;
  const size_t neededBytes = tqindex::BlockBytesFor(static_cast<int>(size));
  mSize = static_cast<int>(size);
  if (neededBytes <= heldBytes) return kResultOk;
  void* block = std::realloc(mBuffer, neededBytes);
  if (block == nullptr) {
    const tqindex::ErrnoKeeper keepErrno;
    std::free(mBuffer);
    mBuffer = nullptr;
    mEvent.Debug(kIncreaseBufferFunction, "Out of memory, mSize %d", mSize);
    return kResultFailed;
  }
  mBuffer = static_cast<char*>(block);
  return kResultOk;
}

int TQIndexMetaDataFile::Close() { return CloseStream(*this, kCloseFunction); }

int TQIndexMetaDataFile::GetFirst(std::string& key, std::string& value) {
  if (!HasStream(*this, kGetFirstFunction)) return kResultFailed;
  HandOverPending(*this, kGetFirstFunction);
  tqindex::port::SeekFile(mFile, 0, SEEK_SET);
  return NextRecord(*this, key, value);
}

int TQIndexMetaDataFile::GetNext(std::string& key, std::string& value) {
  if (!HasStream(*this, kGetNextFunction)) return kResultFailed;
  return NextRecord(*this, key, value);
}

char* TQIndexMetaDataFile::Find(std::string key) {
  if (mFile == nullptr) return nullptr;
  HandOverPending(*this, kFindFunction);
  tqindex::port::SeekFile(mFile, 0, SEEK_SET);
  // The key counts up to its first zero byte, as a line's text does; the
  // lengths of key and line settle most key lines without reading them.
  const WantedKey wanted{key.c_str(), std::strlen(key.c_str())};
  StoredLine last;
  for (;;) {
    if (!ReachWantedKey(*this, wanted, &last) || !ReadNextLineForFind(*this, &last)) return nullptr;
    if (last.Mark() == kValueMark) {
      KeepLine(*this, &last);
      return mBuffer + 1;
    }
  }
}

int TQIndexMetaDataFile::WriteRecord(std::string key, std::string value) {
  if (!Writable(*this)) return RefuseWrite(*this);
  return PutRecord<TextCheck::kInCopy>(*this, WholeText(key), WholeText(value));
}

int TQIndexMetaDataFile::WriteRecord(std::string key, void* blob, int count) {
  if (!Writable(*this)) return RefuseWrite(*this);
  RecordText keyText = WholeText(key);
  if (!MeasureForWriting(*this, &keyText) || !EndsWithoutCarriageReturn(*this, keyText))
    return kResultFailed;
  // The smallest blob is a header, four unused bytes and one zero unit.
  if (blob == nullptr || count < 6 || count > INT_MAX / 2) {
    mEvent.Debug(kWriteRecordFunction, "invalid wide-text blob, count %d", count);
    return kResultFailed;
  }
  if (IncreaseBuffer(2 * count) != kResultOk) return kResultFailed;

  unsigned char* bytes = static_cast<unsigned char*>(blob);
  unsigned char* text = bytes + tqindex::kWideTextOffset;
  const size_t units = static_cast<size_t>(count / 2);
  const size_t textUnits = units - tqindex::kWideTextOffset / tqindex::kWideUnitBytes;
  // A text that ends with the blob is stored whole. In UTF-8 it can take all
  // 2 × count bytes of the value, so the buffer keeps one more for its end.
  const bool endsInBlob = tqindex::TextEndsInBlob(text, textUnits);
  if (!endsInBlob && IncreaseBuffer(2 * count + 1) != kResultOk) return kResultFailed;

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
  if (!FitsOrRefuse(*this, keyText.length, valueLength)) return kResultFailed;
  return PutRecord<TextCheck::kByCaller>(*this, keyText, {mBuffer, valueLength});
}

int TQIndexMetaDataFile::ReplaceCharacter(char* area, int count, const char* set,
                                          char replacement) {
  if (count <= 0 || area == nullptr || set == nullptr) return 0;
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
