#include "Fixtures.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Sanitizers.h"

namespace tqtest {

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  const std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the six X in place, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor, which would end the
  // program.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::FileWith(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  WriteFile(path, bytes);
  return path;
}

std::string TempDir::NewPath() { return File("file-" + std::to_string(++files_)); }

std::string TempDir::NewFileWith(const std::string& bytes) {
  const std::string path = NewPath();
  WriteFile(path, bytes);
  return path;
}

SmallTmpfs::SmallTmpfs(const std::string& folder, size_t bytes) : folder_(folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) {
    error_ = errno;
    return;
  }
  if (bytes == 0) return;
  const std::string options = "size=" + std::to_string(bytes);
  mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) error_ = errno;
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::thread FeedPipe(int descriptor, std::string_view bytes) {
  return std::thread([descriptor, bytes] {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t put = ::write(descriptor, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    ::close(descriptor);
  });
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk shows in the stream's state before the check.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // In bulk: a byte at a time is slow in the sanitizers' unoptimised builds.
  std::ostringstream bytes;
  // An empty file sets failbit on `bytes`, yet str() still returns an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

bool FileExists(const std::string& path) {
  struct stat info;
  // stat follows links, so a dangling link counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

std::string RecordBytes(const std::string& key, const std::string& value) {
  return "-" + key + "\r\n+" + value + "\r\n";
}

int OpenDescriptorCount() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  int count = 0;
  while (const dirent* entry = readdir(fds)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(fds);
  // With 0, 1 and 2 open, the loop counts 4 and the result is 3.
  return count - 1;  // the descriptor that listed them
}

bool UnderSanitizer() {
#if defined(TQTEST_SANITIZED)
  return true;
#else
  return false;
#endif
}

bool UnderEmulator() {
#if defined(TQTEST_EMULATOR)
  return true;
#else
  return false;
#endif
}

}  // namespace tqtest
