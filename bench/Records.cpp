#include "Records.h"

#include <sys/stat.h>

#include <chrono>

#include "TQIndexMetaDataFile.h"

namespace tqbench {

double TimeWriteRecords(const std::vector<Record>& records, const std::string& path, bool appending,
                        bool* allWritten) {
  std::remove(path.c_str());
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  {
    TQIndexMetaDataFile file;
    ok = file.Create(path) == 0 && (!appending || file.GoToEnd() == 0);
    // The strings are made per call, as a caller holding the bytes does:
    // the interface takes them by value.
    for (const Record& record : records)
      ok &= file.WriteRecord(std::string(record.key.data(), kKeyLength),
                             std::string(record.value.data(), kValueLength)) ==
            static_cast<int>(kRecordBytes);
    ok &= file.Close() == 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct stat status;
  *allWritten = ok && stat(path.c_str(), &status) == 0 &&
                status.st_size == static_cast<off_t>(kRecordBytes * records.size());
  return seconds;
}

}  // namespace tqbench
