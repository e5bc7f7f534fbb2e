/*
 * Backs the fuzz targets with a memfd file that is rewritten for each input, a process-wide list
 * of log lines, and a reporter that aborts on a mismatch. The log sink appends to the list until
 * TakeLogLines empties it, so lines left untaken carry over into the next check. Failed system
 * calls abort too.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "TqLibTestHook.h"

namespace fuzz {

namespace {

std::vector<std::string>& CapturedLines() {
  static std::vector<std::string> lines;
  return lines;
}

void Record(TqLibLogLevel level, const char* function, const char* message, void*) {
  std::string line = level == TqLibLogError ? "ERROR " : "DEBUG ";
  line += function;
  line += ": ";
  line += message;
  CapturedLines().push_back(line);
}

[[noreturn]] void SystemFailure(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

MemoryFile::MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
  if (fd_ < 0) SystemFailure("memfd_create");
  // The path names this process's own descriptor, so it works only while the object lives.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { ::close(fd_); }

void MemoryFile::Replace(const uint8_t* data, size_t size) {
  // Truncating first drops the tail of a longer previous input.
  if (::ftruncate(fd_, 0) != 0) SystemFailure("ftruncate");
  size_t done = 0;
  while (done < size) {
    // pwrite may write less than asked, so the loop continues from done.
    ssize_t written = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (written <= 0) SystemFailure("pwrite");
    done += static_cast<size_t>(written);
  }
}

std::string MemoryFile::Contents() const {
  std::string bytes;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t got = ::pread(fd_, chunk, sizeof chunk, offset);
    if (got < 0) SystemFailure("pread");
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(got));
    offset += got;
  }
}

void CaptureLogLines() { TqLibSetLogSink(Record, nullptr); }

std::vector<std::string> TakeLogLines() {
  // Swapping with an empty vector returns the lines and clears the shared list in one step.
  std::vector<std::string> lines;
  lines.swap(CapturedLines());
  return lines;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash is escaped as well, so a literal \x41 in the input cannot be mistaken for an
    // escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "MODEL MISMATCH at %s:%d: %s\n  %s\n", file, line, condition,
               detail.c_str());
  std::abort();
}

}  // namespace fuzz
