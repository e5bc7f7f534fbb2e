#include "files/Durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "output/ToolError.h"

namespace tqcli {

void FlushToDisk(FILE* stream, const std::string& path, bool sync) {
  if (std::fflush(stream) != 0) {
    const int errnoOfFflush = errno;
    FailIo(path, "cannot write", errnoOfFflush);
  }
  if (sync && ::fsync(fileno(stream)) != 0) {
    const int errnoOfFsync = errno;
    FailIo(path, "cannot sync to disk", errnoOfFsync);
  }
}

void SyncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    const int errnoOfOpen = errno;
    FailIo(folder, "cannot open the folder to sync it", errnoOfOpen);
  }
  const int synced = ::fsync(descriptor);
  const int errnoOfFsync = errno;
  ::close(descriptor);
  if (synced != 0) FailIo(folder, "cannot sync the folder to disk", errnoOfFsync);
}

}  // namespace tqcli
