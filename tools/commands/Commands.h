// The subcommands. Each reads its options, writes its result to `out`, and
// returns its exit status, or throws ToolError when it cannot finish.
#ifndef TQINDEX_TOOLS_COMMANDS_H
#define TQINDEX_TOOLS_COMMANDS_H

#include <cstdint>
#include <ostream>
#include <string>

namespace tqcli {

struct DumpOptions {
  std::string file;  // "-" for standard input
  bool json = false;
  bool wide = false;  // show wide-text values as their header bytes and text
  bool raw = false;   // the exact bytes instead of the escaped form
};

struct GetOptions {
  std::string file;
  std::string key;
  bool raw = false;
};

struct PutOptions {
  std::string file;
  std::string key;
  std::string value;
  bool wide = false;
  std::string wideHeader;  // eight hex digits, when `wide`
  bool sync = true;
  bool duplicate = false;  // append even when the key is in the file already
};

enum class LoadFormat { kAuto, kPlain, kJson };

struct LoadOptions {
  std::string file;
  std::string input = "-";
  LoadFormat format = LoadFormat::kAuto;
  bool sync = true;
  bool noDuplicates = false;  // refuse a key that is in the file already
};

struct CheckOptions {
  std::string file;  // "-" for standard input
  bool json = false;
  bool strict = false;  // notes fail the check too
  uint64_t mostProblems = UINT64_MAX;
};

struct RecoverOptions {
  std::string file;
  std::string out;
  bool json = false;
  bool sync = true;
};

struct PruneListOptions {
  std::string directory;
  std::string appType;  // a number, checked by the subcommand
  std::string cache;    // "snap" or "tape"
  bool json = false;
  bool raw = false;
  bool strict = false;  // exit 1 when an id is odd
  bool quiet = false;   // no summary on standard error
};

int RunDump(const DumpOptions& options, std::ostream& out);
int RunGet(const GetOptions& options, std::ostream& out);
int RunPut(const PutOptions& options);
int RunLoad(const LoadOptions& options);
int RunCheck(const CheckOptions& options, std::ostream& out);
int RunRecover(const RecoverOptions& options, std::ostream& out);
int RunPruneList(const PruneListOptions& options, std::ostream& out);
int RunDemo(std::ostream& out);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_COMMANDS_H
