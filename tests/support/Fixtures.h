// Fixtures shared by the tests and the benchmarks, without GoogleTest: a
// temporary folder, whole-file reads and writes, the bytes of a record, the
// process's open descriptors, and how the build runs. Failures throw
// std::runtime_error; GoogleTest reports that as a failure of the test.
#ifndef TQINDEX_TESTS_SUPPORT_FIXTURES_H
#define TQINDEX_TESTS_SUPPORT_FIXTURES_H

#include <string>
#include <string_view>
#include <thread>

namespace tqtest {

// A fresh folder under $TMPDIR (or /tmp), named after `prefix`, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tqindex-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Makes the file `name` holding `bytes`; returns its path.
  std::string FileWith(const std::string& name, const std::string& bytes) const;
  // The path of a name not handed out before ("file-1", "file-2", ...).
  std::string NewPath();
  // Makes a file of a new name holding `bytes`; returns its path.
  std::string NewFileWith(const std::string& bytes);

 private:
  std::string path_;
  int files_ = 0;
};

// Writes `bytes` into `descriptor`, a pipe's write end, from a thread of
// its own, as more than the pipe holds may be written, and closes it at the
// end or at a failed write. `bytes` must outlive the thread: join it after
// reading the pipe.
std::thread FeedPipe(int descriptor, std::string_view bytes);

// A new folder, with a tmpfs of `bytes` mounted on it while the object
// lives when `bytes` is not 0: a filesystem small enough to fill. Only root
// may mount one; `error` says why the mount failed.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& folder, size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  int error_ = 0;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The bytes of one record in an index metadata file: "-key\r\n+value\r\n".
std::string RecordBytes(const std::string& key, const std::string& value);

// Descriptors open in the process, not counting the one that lists them.
int OpenDescriptorCount();

// Whether this build runs under AddressSanitizer or ThreadSanitizer
// (Sanitizers.h, for code that must know at compile time).
bool UnderSanitizer();
// Whether the tests run through an emulator (qemu-user in the cross build),
// which ignores RLIMIT_AS.
bool UnderEmulator();

}  // namespace tqtest

#endif  // TQINDEX_TESTS_SUPPORT_FIXTURES_H
