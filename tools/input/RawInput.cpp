#include "input/RawInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/IndexFile.h"
#include "output/ToolError.h"

namespace tqcli {

RawInput::RawInput(const std::string& path, bool allowStandardInput) : name_(path) {
  if (allowStandardInput && path == kStandardInput) {
    name_ = "standard input";
    descriptor_ = STDIN_FILENO;
    return;
  }
  identity_ = RequireReadableFile(path);
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor_ < 0) {
    const int errnoOfOpen = errno;
    FailIo(path, "cannot open for reading", errnoOfOpen);
  }
  isFile_ = true;
  try {
    RequireSameRegularFile(descriptor_, path, &identity_);
  } catch (...) {
    ::close(descriptor_);
    throw;
  }
}

RawInput::~RawInput() {
  if (isFile_) ::close(descriptor_);
}

}  // namespace tqcli
