#include "input/RawInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileKind.h"
#include "files/IndexFile.h"
#include "output/ToolError.h"

namespace tqcli {

RawInput::RawInput(const std::string& path, bool allowStandardInput) : name_(path) {
  if (allowStandardInput && path == kStandardInput) {
    name_ = "standard input";
    descriptor_ = STDIN_FILENO;
    return;
  }
  OpenedFile opened = OpenReadableFile(path);
  identity_ = opened.identity();
  descriptor_ = opened.ReleaseDescriptor();
  isFile_ = true;
}

RawInput::~RawInput() {
  if (isFile_) ::close(descriptor_);
}

}  // namespace tqcli
