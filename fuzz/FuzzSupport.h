// What the fuzz targets share: an in-memory file that the library opens by
// path, the host library's log lines captured in the process, and the check
// that turns a difference from a model into a crash libFuzzer records.
#ifndef TQINDEX_FUZZ_FUZZSUPPORT_H
#define TQINDEX_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A file that lives in memory only (memfd). The library reaches it through
// its /proc/self/fd path; every open of that path starts at the first byte.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& path() const { return path_; }
  // Makes the file hold exactly `size` bytes from `data`.
  void Replace(const uint8_t* data, size_t size);
  std::string Contents() const;

 private:
  int fd_;
  std::string path_;
};

// Installs a capture of every host log line, as "DEBUG function: message" or
// "ERROR function: message", whatever the configured level.
void CaptureLogLines();
// The lines captured since the last call; clears them.
std::vector<std::string> TakeLogLines();

// Shows bytes readably: printable ASCII as is, everything else as \xNN.
std::string Escaped(const std::string& bytes);

[[noreturn]] void Fail(const char* file, int line, const char* condition,
                       const std::string& detail);

}  // namespace fuzz

// A mismatch aborts, so libFuzzer keeps the input as a crash.
#define FUZZ_EXPECT(condition, detail)                                        \
  do {                                                                        \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)

#endif  // TQINDEX_FUZZ_FUZZSUPPORT_H
