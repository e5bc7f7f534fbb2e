// tqindex get FILE KEY [--raw]
#include "commands/Commands.h"
#include "files/IndexFile.h"
#include "output/Escaping.h"
#include "output/ToolError.h"

namespace tqcli {

int RunGet(const GetOptions& options, std::ostream& out) {
  IndexReader reader(options.file, false);
  const std::optional<std::string> value = reader.Find(options.key);
  if (!value) {
    const std::string notFound = "no record with the key \"" + Escaped(options.key) + "\"";
    if (const std::optional<EarlyStop> stop = reader.StoppedEarly())
      FailDamaged(reader.name(), notFound + " before " + Described(*stop));
    FailNotFound(options.file, notFound);
  }
  out << (options.raw ? *value : Escaped(*value)) << '\n';
  return kExitSuccess;
}

}  // namespace tqcli
