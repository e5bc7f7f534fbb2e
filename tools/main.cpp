// tqindex: the command-line tool on the library's public API.
#include <cerrno>
#include <exception>
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "LibraryLog.h"
#include "ToolError.h"

namespace {

using namespace tqcli;

void Run(const CommandLine& line) {
  switch (line.command) {
    case Command::kDump:
      return RunDump(line.dump, std::cout);
    case Command::kGet:
      return RunGet(line.get, std::cout);
    case Command::kPut:
      return RunPut(line.put);
    case Command::kPruneList:
      return RunPruneList(line.pruneList, std::cout);
    case Command::kDemo:
      return RunDemo(std::cout);
  }
}

// What was printed is part of the result: a full disk or a closed pipe on
// standard output fails the command.
void FlushOutput() {
  errno = 0;
  std::cout.flush();
  if (!std::cout) FailIo("standard output", "cannot write", errno);
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (std::optional<int> status = ParseCommandLine(argc, argv, line)) return *status;
  ConfigureLibraryLog(line.verbose);
  try {
    Run(line);
    FlushOutput();
    return kExitSuccess;
  } catch (const ToolError& error) {
    std::cout.flush();
    ReportError(error.what());
    return error.status();
  } catch (const std::exception& error) {
    ReportError(error.what());
    return kExitIoFailure;
  }
}
