// What the record file's methods, reader and writer share: the open modes
// as they use them, the function names of their log lines, and the byte
// copy of their hot paths. Internal to the library. The result codes are
// TqIndexRules.h's and the record format RecordFormat.h's.
#ifndef TQINDEX_RECORDFILECOMMON_H
#define TQINDEX_RECORDFILECOMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TQIndexMetaDataFile.h"
#include "index_metadata/RecordFormat.h"

namespace tqindex {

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
  } else if (count != 0) {
    // One to three bytes: the first, the middle and the last cover them.
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// Whether the file has a stream open; logs under `function` when not.
inline bool HasStream(TQIndexMetaDataFile& file, const char* function) {
  if (file.mFile != nullptr) return true;
  file.mEvent.Debug(function, "no open file");
  return false;
}

}  // namespace tqindex

#endif  // TQINDEX_RECORDFILECOMMON_H
