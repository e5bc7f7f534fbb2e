#include "ToolError.h"

#include <cstring>
#include <iostream>

namespace tqcli {

void FailUsage(const std::string& subject, const std::string& reason) {
  throw ToolError(kExitUsage, subject + ": " + reason);
}

void FailNotFound(const std::string& subject, const std::string& reason) {
  throw ToolError(kExitNotFound, subject + ": " + reason);
}

void FailIo(const std::string& subject, const std::string& what, int error) {
  throw ToolError(kExitIoFailure, subject + ": " + what + ": " + SystemReason(error));
}

std::string SystemReason(int error) {
  if (error == 0) return "unknown error";
  return std::strerror(error);
}

void ReportError(const std::string& message) { std::cerr << "tqindex: " << message << std::endl; }

}  // namespace tqcli
