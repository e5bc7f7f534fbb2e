// Exit statuses of tqindex and the error that carries one up to main.
#ifndef TQINDEX_TOOLS_TOOLERROR_H
#define TQINDEX_TOOLS_TOOLERROR_H

#include <stdexcept>
#include <string>

namespace tqcli {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitNotFound = 1,  // no record with the key, or nothing to list
  kExitUsage = 2,     // an argument refused before any file was touched
  kExitIoFailure = 3  // a file that could not be opened, read or written
};

// A failure that ends the command: `what()` is the whole message, naming the
// file or argument and the reason.
class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// "<subject>: <reason>" for each status.
[[noreturn]] void FailUsage(const std::string& subject, const std::string& reason);
[[noreturn]] void FailNotFound(const std::string& subject, const std::string& reason);
[[noreturn]] void FailIo(const std::string& subject, const std::string& what, int error);

// The system's text for `error`; "unknown error" for 0, which a library call
// that failed without setting errno leaves.
std::string SystemReason(int error);

// Writes "tqindex: <message>" on standard error.
void ReportError(const std::string& message);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_TOOLERROR_H
