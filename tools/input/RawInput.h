// A file read as raw bytes, not through the library: by check and recover,
// which must see what the library's readers pass over, and by load for its
// input, which is no index metadata file.
#ifndef TQINDEX_TOOLS_RAWINPUT_H
#define TQINDEX_TOOLS_RAWINPUT_H

#include <string>

#include "files/FileKind.h"

namespace tqcli {

class RawInput {
 public:
  // A regular file, or standard input for "-" when `allowStandardInput`.
  RawInput(const std::string& path, bool allowStandardInput);
  ~RawInput();
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  int descriptor() const { return descriptor_; }
  // The path, or "standard input".
  const std::string& name() const { return name_; }
  // The file read; not set for standard input.
  const FileIdentity* identity() const { return isFile_ ? &identity_ : nullptr; }

 private:
  int descriptor_ = -1;
  bool isFile_ = false;
  std::string name_;
  FileIdentity identity_;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_RAWINPUT_H
