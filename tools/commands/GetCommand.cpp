// tqindex get FILE KEY [--raw]
#include "commands/Commands.h"
#include "files/IndexFile.h"
#include "output/DumpFormat.h"
#include "output/Escaping.h"
#include "output/StandardOutput.h"
#include "output/ToolError.h"

namespace tqcli {

int RunGet(const GetOptions& options, std::ostream& out) {
  IndexReader reader(options.file, false);
  const std::optional<std::string_view> value = reader.Find(options.key);
  if (!value) {
    const std::string notFound = "no record with the key \"" + Escaped(options.key) + "\"";
    if (const std::optional<std::string> misread = reader.Misread(true))
      FailDamaged(reader.name(), notFound + "; " + *misread);
    if (const std::optional<EarlyStop> stop = reader.StoppedEarly())
      FailDamaged(reader.name(), notFound + " before " + Described(*stop));
    FailNotFound(options.file, notFound);
  }
  // Shown from the library's line where it lies, a piece at a time.
  PieceWriter writer(out);
  std::string text;
  AppendShown(*value, options.raw, &text, &writer);
  text.push_back('\n');
  writer.WriteOut(&text);
  // The value is what the readers find; it may not be what was written.
  if (const std::optional<std::string> misread = reader.Misread(false))
    FailDamaged(reader.name(), *misread);
  return kExitSuccess;
}

}  // namespace tqcli
