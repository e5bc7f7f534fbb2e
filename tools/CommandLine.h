// The command line of tqindex, parsed with CLI11.
#ifndef TQINDEX_TOOLS_COMMANDLINE_H
#define TQINDEX_TOOLS_COMMANDLINE_H

#include <optional>

#include "Commands.h"

namespace tqcli {

enum class Command { kDump, kGet, kPut, kPruneList, kDemo };

struct CommandLine {
  bool verbose = false;
  Command command = Command::kDemo;
  DumpOptions dump;
  GetOptions get;
  PutOptions put;
  PruneListOptions pruneList;
};

// Fills `line` and returns nullopt when a command is to run. Otherwise the
// exit status to end with: 0 after --help (written to standard output), 2
// after a usage error (written to standard error).
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_COMMANDLINE_H
