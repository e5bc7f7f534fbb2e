// tqindex recover FILE OUT [--json] [--no-sync]
//
// The records go through the library's writer into a new file beside OUT,
// which replaces OUT only once it is complete (and on disk): OUT is never
// seen half written, and FILE is only read.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "check/LongLineGatherer.h"
#include "check/RecordRescue.h"
#include "commands/Commands.h"
#include "files/Durability.h"
#include "files/FileKind.h"
#include "files/IndexFile.h"
#include "files/SideFile.h"
#include "input/LineSource.h"
#include "input/RawInput.h"
#include "output/Escaping.h"
#include "output/JsonText.h"
#include "output/Progress.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

// Who owns OUT: the new file takes that over with its mode, so that OUT's
// owner can still write it after a recover run by root.
struct Owner {
  uid_t user;
  gid_t group;
};

// Where the system does not permit it (a user may not give a file away),
// the new file stays the caller's, as a file made by the caller would be.
void TakeOverOwner(int descriptor, const std::string& out, const std::optional<Owner>& owner) {
  if (!owner || ::fchown(descriptor, owner->user, owner->group) == 0) return;
  const int errnoOfFchown = errno;
  if (errnoOfFchown == EPERM) return;
  FailIo(out, "cannot give the new file beside it its owner and group", errnoOfFchown);
}

struct Outcome {
  uint64_t kept = 0;
  uint64_t passedOverParts = 0;  // notes left out
  uint64_t passedOverBytes = 0;
  uint64_t notes = 0;
};

// The report, written as the parts are passed over, so that it takes no
// memory however damaged the file: in plain text a line for each part and
// a summary, or one JSON document whose array of parts comes out element
// by element.
class RecoverReport {
 public:
  RecoverReport(const RecoverOptions& options, std::ostream& out)
      : options_(options), out_(out), file_(Escaped(options.file)) {
    if (!options_.json) return;
    std::string text = "{\n  ";
    JsonMemberWriter(&text, kIndentedJson).Bytes("file", options_.file).Bytes("out", options_.out);
    out_ << text << ",\n  \"passed_over\": [";
  }

  void Add(const PassedOver& passed) {
    std::string& text = text_;
    text.clear();
    if (options_.json) {
      text += first_ ? "\n    {" : ",\n    {";
      first_ = false;
      JsonMemberWriter part(&text);
      part.Text("kind", passed.kind)
          .Number("line", passed.line)
          .Number("offset", passed.offset)
          .Number("length", passed.length)
          .Text("message", passed.message);
      if (passed.key) part.Bytes("key", *passed.key);
      if (passed.note()) part.Boolean("note", true);
      text += '}';
    } else {
      text += file_ + ": line " + std::to_string(passed.line) + ", offset " +
              std::to_string(passed.offset) + ": passed over " + passed.kind +
              (passed.note() ? " (note): " : ": ") + passed.message + "\n";
    }
    out_ << text;
  }

  void Finish(const Outcome& outcome) {
    if (options_.json) {
      std::string tail = first_ ? "],\n  " : "\n  ],\n  ";
      JsonMemberWriter(&tail, kIndentedJson)
          .Number("kept", outcome.kept)
          .Number("passed_over_parts", outcome.passedOverParts)
          .Number("passed_over_bytes", outcome.passedOverBytes)
          .Number("note_count", outcome.notes)
          .Boolean("kept_everything", outcome.passedOverParts == 0);
      out_ << tail << "\n}\n";
      return;
    }
    out_ << file_ << ": kept " << outcome.kept << (outcome.kept == 1 ? " record" : " records")
         << " in " << Escaped(options_.out) << "; passed over " << outcome.passedOverParts
         << (outcome.passedOverParts == 1 ? " part" : " parts") << " (" << outcome.passedOverBytes
         << " bytes)"
         << (outcome.notes == 0
                 ? ""
                 : ", " + std::to_string(outcome.notes) + (outcome.notes == 1 ? " note" : " notes"))
         << "\n";
  }

 private:
  const RecoverOptions& options_;
  std::ostream& out_;
  std::string file_;  // escaped
  std::string text_;
  bool first_ = true;
};

// A line longer than the line source's buffer is gathered beside it and
// held once; a record's value from such a line goes to the writer in the
// very string that held the line. That value ends its line, so nothing of
// the line is looked at after it.
Outcome Rescue(const RawInput& input, IndexAppender& file, RecoverReport& report) {
  Outcome outcome;
  LongLineGatherer longLine;
  RecordRescue rescue(
      [&](std::string_view key, std::string_view value) {
        file.Write(std::string(key), longLine.TakeOver(value));
        ++outcome.kept;
      },
      [&](const PassedOver& passed) {
        if (passed.note()) {
          ++outcome.notes;
        } else {
          ++outcome.passedOverParts;
          outcome.passedOverBytes += passed.length;
        }
        report.Add(passed);
      });
  LineSource lines(input.descriptor(), input.name());
  Progress progress("recover", RegularFileSize(input.descriptor()));
  lines.PassOverLongLines(true, &longLine);
  RawLine line;
  while (lines.Next(&line)) {
    longLine.GiveTo(rescue, line);
    progress.Update(lines.bytesRead());
  }
  rescue.Finish();
  return outcome;
}

}  // namespace

int RunRecover(const RecoverOptions& options, std::ostream& out) {
  const RawInput input(options.file, false);
  struct stat existing {};
  unsigned mode = 0;
  std::optional<Owner> owner;
  if (RequireReplaceableFile(options.out, &existing)) {
    if (FileIdentity{existing.st_dev, existing.st_ino} == *input.identity())
      FailUsage("OUT", "is FILE itself; recover writes elsewhere and leaves FILE as it is");
    owner = Owner{existing.st_uid, existing.st_gid};
    // An index file is no program: a set-user-ID or set-group-ID bit on OUT
    // was never meant for what recover writes.
    mode = existing.st_mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
  } else {
    mode = ModeForNewFile();
  }
  RemoveStaleSideFiles(FolderOf(options.out));
  SideFile replacement(options.out, mode);
  TakeOverOwner(replacement.descriptor(), options.out, owner);
  IndexAppender file(replacement.descriptor(), options.sync, options.out);
  RecoverReport report(options, out);
  const Outcome outcome = Rescue(input, file, report);
  file.Finish();
  replacement.ReplaceTarget(options.out);
  if (options.sync) replacement.SyncFolder();
  report.Finish(outcome);
  return outcome.passedOverParts == 0 ? kExitSuccess : kExitNotFound;
}

}  // namespace tqcli
