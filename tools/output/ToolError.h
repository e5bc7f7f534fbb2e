// Exit statuses of tqindex and the error that carries one up to main.
#ifndef TQINDEX_TOOLS_TOOLERROR_H
#define TQINDEX_TOOLS_TOOLERROR_H

#include <stdexcept>
#include <string>

namespace tqcli {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitNotFound = 1,   // no record with the key, nothing to list, or check found problems
  kExitUsage = 2,      // an argument or input refused before any file was written
  kExitIoFailure = 3,  // a file refused, or one that could not be opened, read, written or synced
  kExitDamaged = 4,  // the file is damaged: reading stopped early, or a line read is not as written
  kExitInterrupted = 130  // stopped by Ctrl-C or SIGTERM, after saying how far it came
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

// Messages name what they are about as the user gave it: a subject goes
// through Escaped (Escaping.h) here, and a caller that puts a path, an
// argument or a name into `what` or `reason` escapes it there.
//
// "<subject>: <reason>" for each status.
[[noreturn]] void FailUsage(const std::string& subject, const std::string& reason);
[[noreturn]] void FailNotFound(const std::string& subject, const std::string& reason);
[[noreturn]] void FailDamaged(const std::string& subject, const std::string& reason);
// "<subject>: <what>: <the system's text for systemError>".
[[noreturn]] void FailIo(const std::string& subject, const std::string& what, int systemError);
// "<subject>: <what>: <reason>", for failures that carry no system error.
[[noreturn]] void FailIoBecause(const std::string& subject, const std::string& what,
                                const std::string& reason);

// The system's text for `systemError`. A failure that left no error number
// says so rather than pretending to know.
std::string SystemReason(int systemError);

// Writes "tqindex: <message>" on standard error.
void ReportError(const std::string& message);
// The same for a note that ends no command, such as a summary.
inline void ReportNote(const std::string& message) { ReportError(message); }

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_TOOLERROR_H
