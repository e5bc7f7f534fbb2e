// Runs the built tqindex program, through the cross build's emulator when
// there is one, and collects what it printed and how it ended.
#ifndef TQINDEX_TESTS_CLI_TOOLRUNNER_H
#define TQINDEX_TESTS_CLI_TOOLRUNNER_H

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

// Runs tqindex with `args`, standard input from /dev/null, and this
// process's environment without the host logger's variables, plus the
// "NAME=value" entries of `extraEnvironment`.
ToolResult RunTool(const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnvironment = {});

}  // namespace tqtest

#endif  // TQINDEX_TESTS_CLI_TOOLRUNNER_H
