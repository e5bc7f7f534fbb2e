// tqindex recover FILE OUT [--no-sync]
//
// The records go through the library's writer into a new file beside OUT,
// which replaces OUT only once it is complete (and on disk): OUT is never
// seen half written, and FILE is only read.
#include <vector>

#include "Commands.h"
#include "Durability.h"
#include "Escaping.h"
#include "FileKind.h"
#include "IndexFile.h"
#include "LineSource.h"
#include "Progress.h"
#include "RawInput.h"
#include "RecordRescue.h"
#include "SideFile.h"
#include "ToolError.h"

namespace tqcli {

namespace {

struct Outcome {
  uint64_t kept = 0;
  uint64_t passedOverBytes = 0;
  std::vector<PassedOver> passedOver;
};

Outcome Rescue(const RawInput& input, IndexAppender& file) {
  Outcome outcome;
  RecordRescue rescue(
      [&](std::string_view key, std::string_view value) {
        file.Write(std::string(key), std::string(value));
        ++outcome.kept;
      },
      [&](const PassedOver& passed) {
        outcome.passedOverBytes += passed.length;
        outcome.passedOver.push_back(passed);
      });
  LineSource lines(input.descriptor(), input.name());
  Progress progress("recover", RegularFileSize(input.descriptor()));
  RawLine line;
  while (lines.Next(&line)) {
    rescue.Add(line);
    progress.Update(lines.bytesRead());
  }
  rescue.Finish();
  return outcome;
}

void Report(const RecoverOptions& options, const Outcome& outcome, std::ostream& out) {
  const std::string file = Escaped(options.file);
  std::string text;
  for (const PassedOver& passed : outcome.passedOver) {
    text.clear();
    text += file + ": line " + std::to_string(passed.line) + ", offset " +
            std::to_string(passed.offset) + ": passed over " + passed.kind + ": " + passed.message +
            "\n";
    out << text;
  }
  out << file << ": kept " << outcome.kept << (outcome.kept == 1 ? " record" : " records") << " in "
      << Escaped(options.out) << "; passed over " << outcome.passedOver.size()
      << (outcome.passedOver.size() == 1 ? " part" : " parts") << " (" << outcome.passedOverBytes
      << " bytes)\n";
}

}  // namespace

int RunRecover(const RecoverOptions& options, std::ostream& out) {
  const RawInput input(options.file, false);
  FileIdentity existing;
  unsigned mode = 0;
  if (RequireReplaceableFile(options.out, &existing, &mode)) {
    if (existing == *input.identity())
      FailUsage("OUT", "is FILE itself; recover writes elsewhere and leaves FILE as it is");
  } else {
    mode = ModeForNewFile();
  }
  RemoveStaleSideFiles(FolderOf(options.out));
  SideFile replacement(options.out, mode);
  IndexAppender file(replacement.path(), options.sync);
  const Outcome outcome = Rescue(input, file);
  file.Finish();
  replacement.ReplaceTarget(options.out);
  if (options.sync) SyncFolder(FolderOf(options.out));
  Report(options, outcome, out);
  return kExitSuccess;
}

}  // namespace tqcli
