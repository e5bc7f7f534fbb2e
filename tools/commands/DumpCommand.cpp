// tqindex dump FILE|- [--json] [--wide] [--raw]
#include "commands/Commands.h"
#include "files/IndexFile.h"
#include "files/RecordRules.h"
#include "output/DumpFormat.h"
#include "output/Progress.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

constexpr size_t kOutputPiece = size_t{64} * 1024;

}  // namespace

int RunDump(const DumpOptions& options, std::ostream& out) {
  if (options.raw && options.json) FailUsage("--raw", "cannot be used with --json");
  IndexReader reader(options.file, true);
  Progress progress("dump", reader.size(), BesideOutput::kOmitted);
  uint64_t recordBytes = 0;  // as the writer stores them; a pipe tells no offset
  // The lines go out in pieces of many records, not a stream call each.
  std::string lines;
  lines.reserve(2 * kOutputPiece);
  reader.Walk([&](const std::string& key, const std::string& value) {
    recordBytes += key.size() + value.size() + kRecordFramingBytes;
    progress.Update(recordBytes);
    if (options.json)
      AppendJsonRecord(key, value, options.wide, &lines);
    else
      AppendPlainRecord(key, value, options.wide, options.raw, &lines);
    if (lines.size() >= kOutputPiece) {
      out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
      lines.clear();
    }
  });
  out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  progress.Finish();
  if (const std::optional<EarlyStop> stop = reader.StoppedEarly())
    FailDamaged(reader.name(), Described(*stop));
  return kExitSuccess;
}

}  // namespace tqcli
