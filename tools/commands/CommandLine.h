// The command line of tqindex: CLI11 takes the words apart; the checks and
// the messages of usage errors are the tool's own.
#ifndef TQINDEX_TOOLS_COMMANDLINE_H
#define TQINDEX_TOOLS_COMMANDLINE_H

#include <optional>
#include <ostream>

#include "commands/Commands.h"
#include "files/LibraryLog.h"

namespace tqcli {

enum class Command { kDump, kGet, kPut, kLoad, kCheck, kRecover, kPruneList, kDemo };

struct CommandLine {
  LibraryLog log = LibraryLog::kErrors;
  Command command = Command::kDemo;
  DumpOptions dump;
  GetOptions get;
  PutOptions put;
  LoadOptions load;
  CheckOptions check;
  RecoverOptions recover;
  PruneListOptions pruneList;
};

// Fills `line` and returns nullopt when a command is to run. Otherwise the
// exit status to end with: 0 after help or the version (written to `out`),
// 2 after a usage error (thrown as ToolError).
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line, std::ostream& out);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_COMMANDLINE_H
