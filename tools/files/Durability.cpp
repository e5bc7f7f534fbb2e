#include "files/Durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileKind.h"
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

void SyncFolder(int folder, const std::string& shown) {
  const int descriptor = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    const int errnoOfOpen = errno;
    FailIo(shown, "cannot open the folder to sync it", errnoOfOpen);
  }
  const int synced = ::fsync(descriptor);
  const int errnoOfFsync = errno;
  ::close(descriptor);
  if (synced != 0) FailIo(shown, "cannot sync the folder to disk", errnoOfFsync);
}

void SyncFolder(const std::string& folder) {
  const int descriptor = OpenFolder(folder, folder, "cannot open the folder to sync it");
  try {
    SyncFolder(descriptor, folder);
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  ::close(descriptor);
}

}  // namespace tqcli
