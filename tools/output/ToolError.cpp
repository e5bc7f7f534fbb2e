#include "output/ToolError.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/Escaping.h"
#include "output/Progress.h"

namespace tqcli {

void FailUsage(const std::string& subject, const std::string& reason) {
  throw ToolError(kExitUsage, Escaped(subject) + ": " + reason);
}

void FailNotFound(const std::string& subject, const std::string& reason) {
  throw ToolError(kExitNotFound, Escaped(subject) + ": " + reason);
}

void FailDamaged(const std::string& subject, const std::string& reason) {
  throw ToolError(kExitDamaged, Escaped(subject) + ": " + reason);
}

void FailIo(const std::string& subject, const std::string& what, int systemError) {
  FailIoBecause(subject, what, SystemReason(systemError));
}

void FailIoBecause(const std::string& subject, const std::string& what, const std::string& reason) {
  throw ToolError(kExitIoFailure, Escaped(subject) + ": " + what + ": " + reason);
}

std::string SystemReason(int systemError) {
  if (systemError == 0) return "the system gave no reason";
  return std::strerror(systemError);
}

// One write, so that the line is never split among other output. The parts
// of a message are escaped where it is made; should one have been missed,
// it still cannot end the line early or drive the terminal.
void ReportError(const std::string& message) {
  ClearProgressLine();
  const std::string line = "tqindex: " + WithoutControls(message) + "\n";
  const char* at = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, at, left);
    const int errnoOfWrite = errno;
    if (written < 0 && errnoOfWrite == EINTR) continue;
    if (written <= 0) return;
    at += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace tqcli
