#include "files/TemporaryFile.h"

#include <unistd.h>

#include "files/SideFile.h"

namespace tqcli {

TemporaryFile::TemporaryFile(const std::string& what) {
  const std::string folder = TemporaryFolder();
  name_ = what + " in " + folder;
  descriptor_ = MakeUnnamedFile(folder, "cannot make a temporary file for " + what);
}

TemporaryFile::~TemporaryFile() { ::close(descriptor_); }

}  // namespace tqcli
