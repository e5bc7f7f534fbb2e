// Stand-in for the host's logging object.
//
// TQLIB_LOG picks the destination at each call: unset or "stderr" is standard
// error, "off" is nowhere, anything else a file appended to (never through
// a symbolic link that another user planted in a shared folder, nor into
// another user's file there). TQLIB_LOG_LEVEL
// "debug" writes Debug lines too; otherwise only Error lines are written.
// Each line goes out with one write() so that lines from several threads or
// processes never interleave.
//
// Logging must never stall or damage the process that logs: a destination
// that cannot take a line at once loses the line, standard error is written
// only while it is still the file it was when the library was loaded, and
// the bytes of a message that could end its line or drive a terminal are
// written as escapes, so that one call is always one line.
#include "EvEvent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "PathWalk.h"
#include "TqLibTestHook.h"

namespace {

std::atomic<TqLibLogSink> gSink{nullptr};
std::atomic<void*> gSinkContext{nullptr};

bool DebugEnabled() {
  const char* level = std::getenv("TQLIB_LOG_LEVEL");
  return level != nullptr && std::strcmp(level, "debug") == 0;
}

// Writes until done; stops at the first failure, a destination that would
// block included (its descriptor is non-blocking), so the rest of the line
// is lost rather than the caller held up.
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

// Which file a descriptor is open on, as far as telling two files apart goes.
struct FileIdentity {
  bool open = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileIdentity IdentityOf(int fd) {
  FileIdentity identity;
  struct stat status;
  if (::fstat(fd, &status) != 0) return identity;
  identity.open = true;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

// Standard error as the process had it when the library was loaded. A
// process started with descriptor 2 closed hands that number to the next
// file it opens, which may be an index file; a process that closes its
// standard error later may do the same. Lines then go nowhere rather than
// into that file.
FileIdentity gStderrAtLoad = IdentityOf(STDERR_FILENO);

bool StderrIsTheOneAtLoad() {
  if (!gStderrAtLoad.open) return false;
  const FileIdentity now = IdentityOf(STDERR_FILENO);
  return now.open && now.device == gStderrAtLoad.device && now.inode == gStderrAtLoad.inode;
}

// Opens the log file, made when missing (0644 less the umask). The path is
// walked and opened as one object (shared/PathWalk.h), as the tool opens
// its files: a link that another user planted in a sticky folder that
// anyone may write to is never followed, wherever it stands on the way, and
// no line goes into another user's file there. Otherwise such a link could
// have the log appended to any file this process may write.
int OpenLogFile(const char* destination) {
  tqindex::PathRequest request;
  request.flags = O_WRONLY | O_APPEND | O_NONBLOCK;
  request.create = true;
  request.mode = 0644;
  request.writing = true;
  request.regularOnly = false;  // a FIFO or a terminal takes the log too
  tqindex::WalkedPath walked;
  if (!tqindex::OpenWalkedPath(destination, request, walked)) return -1;
  return tqindex::WalkedPath::Take(walked.descriptor);
}

// A log file is opened afresh at each call. O_NONBLOCK keeps both the open
// and the write from waiting: a FIFO without a reader fails the open, a
// full pipe fails the write, and the line is dropped. O_NOCTTY keeps a
// terminal named as the log from becoming the process's controlling one.
void Emit(const char* line, size_t length) {
  const char* destination = std::getenv("TQLIB_LOG");
  if (destination == nullptr || *destination == '\0' || std::strcmp(destination, "stderr") == 0) {
    if (StderrIsTheOneAtLoad()) WriteAll(STDERR_FILENO, line, length);
    return;
  }
  if (std::strcmp(destination, "off") == 0) return;
  const int fd = OpenLogFile(destination);
  if (fd < 0) return;
  WriteAll(fd, line, length);
  ::close(fd);
}

// Escaping of the bytes of a message. Text that is valid UTF-8 stays as it
// is, except for control characters: the C0 controls and DEL, written as
// "\r", "\n" or "\xHH", and the C1 controls (U+0080 to U+009F), whose two
// bytes are written as "\xHH" each, like every byte that is not part of a
// valid UTF-8 sequence. TAB is a control byte too: it would not end the
// line, but it is no more readable in a log than the other controls.
//
// The tqindex tool escapes what it shows by a rule of its own
// (tools/output/Escaping.h): lower-case "\xhh", TAB as "\t", and the characters
// that hide or reorder text as "\u{hhhh}", which its load reads back. This
// one is the host's log layout, which those who read the host's logs
// expect as it is.

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the character at `p` (of `left` bytes) when it is written as it
// is, or 0 when its first byte must be escaped.
size_t PlainCharacterLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : 0;
  // The second byte's range depends on the first (no overlong forms, no
  // surrogates, nothing above U+10FFFF); C2 with 80..9F is a C1 control.
  unsigned char low = 0x80, high = 0xBF;
  size_t length;
  if (c == 0xC2) {
    length = 2, low = 0xA0;
  } else if (c >= 0xC3 && c <= 0xDF) {
    length = 2;
  } else if (c == 0xE0) {
    length = 3, low = 0xA0;
  } else if (c == 0xED) {
    length = 3, high = 0x9F;
  } else if (c >= 0xE1 && c <= 0xEF) {
    length = 3;
  } else if (c == 0xF0) {
    length = 4, low = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    length = 4;
  } else if (c == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (!IsContinuation(p[i])) return 0;
  return length;
}

// The escape of one byte: "\r", "\n" or "\xHH" (upper-case digits).
size_t EscapeByte(unsigned char c, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  if (c == '\r' || c == '\n') {
    out[1] = c == '\r' ? 'r' : 'n';
    return 2;
  }
  out[1] = 'x';
  out[2] = kHex[c >> 4];
  out[3] = kHex[c & 0x0F];
  return 4;
}

constexpr size_t kLongestEscape = 4;

// Copies `text` to `out` (when not null) with its bytes escaped; returns the
// bytes that it takes.
size_t Escape(const char* text, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t left = std::strlen(text);
  size_t made = 0;
  char escape[kLongestEscape];
  while (left > 0) {
    const size_t plain = PlainCharacterLength(p, left);
    if (plain > 0) {
      if (out != nullptr) std::memcpy(out + made, p, plain);
      made += plain;
      p += plain;
      left -= plain;
      continue;
    }
    const size_t escaped = EscapeByte(*p, escape);
    if (out != nullptr) std::memcpy(out + made, escape, escaped);
    made += escaped;
    ++p;
    --left;
  }
  return made;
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

char* Append(char* at, const char* bytes, size_t length) {
  std::memcpy(at, bytes, length);
  return at + length;
}

// "<prefix><LEVEL> <function>: <message>\n", with function and message
// escaped, written out at once.
void EmitLine(TqLibLogLevel level, const char* function, const char* message) {
  char prefix[96];
  int prefixLength = FormatPrefix(prefix, sizeof prefix);
  if (prefixLength < 0 || static_cast<size_t>(prefixLength) >= sizeof prefix) prefixLength = 0;
  const char* tag = level == TqLibLogDebug ? "DEBUG " : "ERROR ";
  const size_t tagLength = std::strlen(tag);
  const size_t functionLength = Escape(function, nullptr);
  const size_t messageLength = Escape(message, nullptr);
  const size_t length =
      static_cast<size_t>(prefixLength) + tagLength + functionLength + 2 + messageLength + 1;
  std::unique_ptr<char[]> line(new (std::nothrow) char[length]);
  if (!line) return;
  char* at = Append(line.get(), prefix, static_cast<size_t>(prefixLength));
  at = Append(at, tag, tagLength);
  at += Escape(function, at);
  at = Append(at, ": ", 2);
  at += Escape(message, at);
  *at = '\n';
  Emit(line.get(), length);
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
  EmitLine(level, function, message);
}

// Puts errno back, when it goes, to the value it had when it was made.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  int saved_;
};

// Callers log between a failing call and their own use of errno, so a log
// line must leave errno as it found it.
void Log(TqLibLogLevel level, const char* function, const char* format, va_list args) {
  const ErrnoKept keepErrno;
  WriteLine(level, function, format, args);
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

void TqLibTakeStderrAsLoaded() { gStderrAtLoad = IdentityOf(STDERR_FILENO); }

void TqLibSetLogSink(TqLibLogSink sink, void* context) {
  gSinkContext.store(context, std::memory_order_release);
  gSink.store(sink, std::memory_order_release);
}
