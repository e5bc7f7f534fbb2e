// The subcommands. Each reads its options, writes its result to `out`, and
// throws ToolError when it cannot finish; the demo runs the others.
#ifndef TQINDEX_TOOLS_COMMANDS_H
#define TQINDEX_TOOLS_COMMANDS_H

#include <ostream>
#include <string>

#include "DeleteIndexFileParserBase.h"

namespace tqcli {

struct DumpOptions {
  std::string file;
  bool json = false;
  bool wide = false;  // show values that begin with eight letters A..P as wide text
};

struct GetOptions {
  std::string file;
  std::string key;
};

struct PutOptions {
  std::string file;
  std::string key;
  std::string value;
  bool wide = false;
  std::string wideHeader;  // eight hex digits, when `wide`
};

struct PruneListOptions {
  std::string directory;
  int appType = 0;
  TCacheTypeEnum cacheType = TCacheTypeSnap;
  bool json = false;
};

void RunDump(const DumpOptions& options, std::ostream& out);
void RunGet(const GetOptions& options, std::ostream& out);
void RunPut(const PutOptions& options);
void RunPruneList(const PruneListOptions& options, std::ostream& out);
void RunDemo(std::ostream& out);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_COMMANDS_H
