// tqindex get FILE KEY
#include "Commands.h"
#include "IndexFile.h"
#include "ToolError.h"

namespace tqcli {

void RunGet(const GetOptions& options, std::ostream& out) {
  std::string value;
  if (!FindRecord(options.file, options.key, &value))
    FailNotFound(options.file, "no record with the key \"" + options.key + "\"");
  out << value << '\n';
}

}  // namespace tqcli
