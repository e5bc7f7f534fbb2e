// tqindex dump FILE|- [--json] [--wide] [--raw]
#include "commands/Commands.h"
#include "files/IndexFile.h"
#include "files/RecordRules.h"
#include "output/DumpFormat.h"
#include "output/Progress.h"
#include "output/StandardOutput.h"
#include "output/ToolError.h"

namespace tqcli {

int RunDump(const DumpOptions& options, std::ostream& out) {
  if (options.raw && options.json) FailUsage("--raw", "cannot be used with --json");
  IndexReader reader(options.file, true);
  Progress progress("dump", reader.size(), BesideOutput::kOmitted);
  uint64_t recordBytes = 0;  // as the writer stores them; a pipe tells no offset
  PieceWriter writer(out);
  std::string lines;
  reader.Walk([&](std::string_view key, std::string_view value) {
    recordBytes += key.size() + value.size() + kRecordFramingBytes;
    progress.Update(recordBytes);
    if (options.json)
      AppendJsonRecord(key, value, options.wide, &lines, &writer);
    else
      AppendPlainRecord(key, value, options.wide, options.raw, &lines, &writer);
    writer.Pass(&lines);
  });
  writer.WriteOut(&lines);
  progress.Finish();
  if (const std::optional<std::string> misread = reader.Misread(true))
    FailDamaged(reader.name(), *misread);
  if (const std::optional<EarlyStop> stop = reader.StoppedEarly())
    FailDamaged(reader.name(), Described(*stop));
  return kExitSuccess;
}

}  // namespace tqcli
