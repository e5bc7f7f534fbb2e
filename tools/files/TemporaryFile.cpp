#include "files/TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "output/ToolError.h"

namespace tqcli {

namespace {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Filesystems without O_TMPFILE refuse it with one of these.
bool LacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// A private folder of its own, so that nobody else can swap the file for
// a link between making and opening it.
int MadeInPrivateFolder(const std::string& folder, int* error) {
  std::vector<char> path(folder.begin(), folder.end());
  const std::string tail = "/tqindex-XXXXXX";
  path.insert(path.end(), tail.begin(), tail.end());
  path.push_back('\0');
  if (::mkdtemp(path.data()) == nullptr) {
    *error = errno;
    return -1;
  }
  const std::string privateFolder(path.data());
  const std::string file = privateFolder + "/input";
  const int descriptor =
      ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  *error = errno;
  if (descriptor >= 0) ::unlink(file.c_str());
  ::rmdir(privateFolder.c_str());
  return descriptor;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& what) {
  const std::string folder = TemporaryFolder();
  name_ = what + " in " + folder;
  descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  int error = errno;
  if (descriptor_ < 0 && LacksUnnamedFiles(error))
    descriptor_ = MadeInPrivateFolder(folder, &error);
  if (descriptor_ < 0) FailIo(name_, "cannot make it", error);
}

TemporaryFile::~TemporaryFile() { ::close(descriptor_); }

}  // namespace tqcli
