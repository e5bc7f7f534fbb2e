// Runs the built tqindex program, through the cross build's emulator when
// there is one, and collects what it printed and how it ended.
#ifndef TQINDEX_TESTS_TOOLS_TOOLRUNNER_H
#define TQINDEX_TESTS_TOOLS_TOOLRUNNER_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tqtest {

struct ToolResult {
  int status = -1;  // the exit status; 128 + the signal when killed by one
  std::string out;
  std::string err;
};

std::ostream& operator<<(std::ostream& stream, const ToolResult& result);

struct ToolRun {
  // "NAME=value" entries added to this process's environment, which loses
  // the host logger's variables.
  std::vector<std::string> environment;
  // Fed to standard input through a pipe; /dev/null when unset.
  std::optional<std::string> input;
  // Standard input opened from this path instead, such as a FIFO that the
  // test holds open for writing.
  std::optional<std::string> inputPath;
  // Standard output goes to this file instead of being collected.
  std::optional<std::string> outputFile;
  // Standard output is a pipe whose reading end is closed before the start.
  bool outputClosed = false;
  // The program starts with SIGPIPE ignored, as some callers start programs.
  bool ignorePipeSignal = false;
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: writes beyond fail.
  std::optional<long> fileSizeLimit;
  // RLIMIT_AS in bytes: the program's whole address space.
  std::optional<long> addressSpaceLimit;
  // Standard error is a pseudo-terminal, whose output is collected as the
  // pipe's would be.
  bool errorIsTerminal = false;
  // The working folder; this process's when unset.
  std::optional<std::string> folder;
  // Killed (status 128 + SIGKILL) when it runs longer, for a program that
  // could block forever.
  std::optional<int> timeoutSeconds;
  // Called on a thread of its own with the program's process id once it
  // runs, for a test that acts on it meanwhile (sends it a signal); the run
  // ends when both have.
  std::function<void(pid_t)> whileRunning;
};

ToolResult RunTool(const std::vector<std::string>& args, const ToolRun& run = {});

// Runs `command` with /bin/sh -c, standard output and standard error both
// collected into `out`, with a folder first on PATH that holds a
// "tqindex" which starts the built program.
ToolResult RunShell(const std::string& command, const std::string& folder);

}  // namespace tqtest

#endif  // TQINDEX_TESTS_TOOLS_TOOLRUNNER_H
