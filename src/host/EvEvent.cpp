// Stand-in for the host's logging object.
//
// TQLIB_LOG picks the destination at each call: unset or "stderr" is standard
// error, "off" is nowhere, anything else a file appended to. TQLIB_LOG_LEVEL
// "debug" writes Debug lines too; otherwise only Error lines are written.
// Each line goes out with one write() so that lines from several threads or
// processes never interleave.
#include "EvEvent.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "TqLibTestHook.h"

namespace {

std::atomic<TqLibLogSink> gSink{nullptr};
std::atomic<void*> gSinkContext{nullptr};

bool DebugEnabled() {
  const char* level = std::getenv("TQLIB_LOG_LEVEL");
  return level != nullptr && std::strcmp(level, "debug") == 0;
}

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
}

void Emit(const char* line, size_t length) {
  const char* destination = std::getenv("TQLIB_LOG");
  if (destination == nullptr || *destination == '\0' || std::strcmp(destination, "stderr") == 0) {
    WriteAll(STDERR_FILENO, line, length);
    return;
  }
  if (std::strcmp(destination, "off") == 0) return;
  int fd = ::open(destination, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, line, length);
  ::close(fd);
}

// "2026-12-18T15:04:05.123456 1234 ": time stamp and process id.
int FormatPrefix(char* out, size_t size) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm parts;
  localtime_r(&now.tv_sec, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
  return std::snprintf(out, size, "%s.%06ld %ld ", stamp, static_cast<long>(now.tv_usec),
                       static_cast<long>(::getpid()));
}

void WriteLine(TqLibLogLevel level, const char* function, const char* format, va_list args) {
  TqLibLogSink sink = gSink.load(std::memory_order_acquire);
  if (sink == nullptr && level == TqLibLogDebug && !DebugEnabled()) return;
  if (function == nullptr) function = "";
  if (format == nullptr) format = "";

  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return;
  std::unique_ptr<char[]> large;
  const char* message = small;
  if (static_cast<size_t>(needed) >= sizeof small) {
    large.reset(new (std::nothrow) char[static_cast<size_t>(needed) + 1]);
    if (!large) return;
    std::vsnprintf(large.get(), static_cast<size_t>(needed) + 1, format, args);
    message = large.get();
  }

  if (sink != nullptr) {
    sink(level, function, message, gSinkContext.load(std::memory_order_acquire));
    return;
  }

  char prefix[96];
  int prefixLength = FormatPrefix(prefix, sizeof prefix);
  if (prefixLength < 0) prefixLength = 0;
  const char* tag = level == TqLibLogDebug ? "DEBUG " : "ERROR ";
  size_t length = static_cast<size_t>(prefixLength) + 6 + std::strlen(function) + 2 +
                  static_cast<size_t>(needed) + 1;
  std::unique_ptr<char[]> line(new (std::nothrow) char[length + 1]);
  if (!line) return;
  int made = std::snprintf(line.get(), length + 1, "%s%s%s: %s\n", prefix, tag, function, message);
  if (made > 0) Emit(line.get(), static_cast<size_t>(made));
}

// Callers log between a failing call and their own use of errno, so a log
// line must leave errno as it found it.
void Log(TqLibLogLevel level, const char* function, const char* format, va_list args) {
  const int savedErrno = errno;
  WriteLine(level, function, format, args);
  errno = savedErrno;
}

}  // namespace

void EvDebug::Debug(const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(TqLibLogDebug, function, format, args);
  va_end(args);
}

void EvDebug::Error(const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(TqLibLogError, function, format, args);
  va_end(args);
}

EvEvent::EvEvent() {}

EvEvent::~EvEvent() {}

void TqLibSetLogSink(TqLibLogSink sink, void* context) {
  gSinkContext.store(context, std::memory_order_release);
  gSink.store(sink, std::memory_order_release);
}
