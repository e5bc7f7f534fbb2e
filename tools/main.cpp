// tqindex: the command-line tool on the library's public API.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <new>

#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "files/LibraryLog.h"
#include "output/Progress.h"
#include "output/StandardOutput.h"
#include "output/ToolError.h"

namespace {

using namespace tqcli;

int Run(const CommandLine& line, std::ostream& out) {
  switch (line.command) {
    case Command::kDump:
      return RunDump(line.dump, out);
    case Command::kGet:
      return RunGet(line.get, out);
    case Command::kPut:
      return RunPut(line.put);
    case Command::kLoad:
      return RunLoad(line.load);
    case Command::kCheck:
      return RunCheck(line.check, out);
    case Command::kRecover:
      return RunRecover(line.recover, out);
    case Command::kPruneList:
      return RunPruneList(line.pruneList, out);
    case Command::kDemo:
      return RunDemo(out);
  }
  return kExitUsage;
}

// A descriptor 0, 1 or 2 that the caller left closed would go to the next
// file opened, an index file among them, and messages meant for standard
// error would land in it. Each is opened on /dev/null first; without that
// the tool does not run.
bool OpenMissingStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as the lower ones are open.
    if (::open("/dev/null", O_RDWR) != descriptor) return false;
  }
  return true;
}

// What was printed before a failure goes out before its message; a second
// failure to print it adds nothing.
void FlushQuietly(StandardOutput& output) {
  try {
    output.Flush();
  } catch (const ToolError&) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenMissingStandardDescriptors()) return kExitIoFailure;
  // A write past the file size limit (ulimit -f) then fails with EFBIG,
  // which the command reports and cleans up after, instead of the signal
  // killing it halfway through a record or with a temporary file left.
  std::signal(SIGXFSZ, SIG_IGN);
  StandardOutput output;
  try {
    CommandLine line;
    std::optional<int> status = ParseCommandLine(argc, argv, line, output.stream());
    if (!status) {
      ConfigureLibraryLog(line.log);
      EnableProgress(ProgressWanted(line.log) && ::isatty(STDERR_FILENO) != 0);
      status = Run(line, output.stream());
    }
    output.Flush();
    return *status;
  } catch (const ToolError& error) {
    FlushQuietly(output);
    ReportError(error.what());
    return error.status();
  } catch (const std::bad_alloc&) {
    FlushQuietly(output);
    ReportError("out of memory");
    return kExitIoFailure;
  } catch (const std::exception& error) {
    FlushQuietly(output);
    ReportError(error.what());
    return kExitIoFailure;
  }
}
