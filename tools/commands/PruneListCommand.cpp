// tqindex prune-list DIR --app-type N --cache snap|tape [--json] [--raw] [--strict]
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "DeleteIndexFileParserBase.h"
#include "TqIndexRules.h"
#include "check/PruningSurvey.h"
#include "commands/Commands.h"
#include "files/FileKind.h"
#include "output/Escaping.h"
#include "output/JsonText.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

int AppTypeArgument(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  const int errnoOfStrtol = errno;
  if (text.empty() || *end != '\0' || errnoOfStrtol == ERANGE || value < INT_MIN || value > INT_MAX)
    FailUsage("--app-type", "\"" + Escaped(text) + "\" is not a whole number");
  // Asked here, so that the library's refusal is not logged beside ours.
  if (!tqindex::HasPruningParser(static_cast<int>(value)))
    FailUsage("--app-type", Escaped(text) + " is not supported (supported: " +
                                tqindex::SupportedPruningAppTypes() + ")");
  return static_cast<int>(value);
}

TCacheTypeEnum CacheArgument(const std::string& text) {
  if (text == "snap") return TCacheTypeSnap;
  if (text == "tape") return TCacheTypeTape;
  FailUsage("--cache", "\"" + Escaped(text) + "\" is neither snap nor tape");
}

std::string Shown(std::string_view bytes, bool raw) {
  return raw ? std::string(bytes) : Escaped(bytes);
}

// Writes the entries as the reading loop hands them over, and counts them
// for the summary: nothing grows with the entries. Nothing is written
// before the first entry, so a file without one leaves the output empty.
class EntryListing : public tqindex::PruningEntryVisitor {
 public:
  EntryListing(const PruneListOptions& options, const std::string& name, const std::string& path,
               std::ostream& out)
      : options_(options), name_(name), path_(path), out_(out) {}

  void Visit(const tqindex::PruningEntryView& entry) override {
    if (survey_.entries == 0) WriteHead();
    survey_.Count(entry);
    if (options_.json)
      WriteJsonEntry(entry);
    else
      WriteTextEntry(entry);
  }

  // After the last entry, once the file had `lines` lines.
  void End(long long lines) { survey_.End(static_cast<uint64_t>(lines)); }

  const PruningSurvey& survey() const { return survey_; }

 private:
  // JSON output is the entries alone, as dump --json writes records.
  void WriteHead() {
    if (options_.json) return;
    out_ << "file: " << Shown(name_, options_.raw) << '\n'
         << "path: " << Shown(path_, options_.raw) << '\n';
  }

  void WriteTextEntry(const tqindex::PruningEntryView& entry) {
    text_ = std::to_string(entry.id);
    text_ += '\t';
    if (options_.raw)
      text_ += entry.objectName;
    else
      text_ += Escaped(entry.objectName);
    text_ += '\n';
    out_ << text_;
  }

  // One object a line: {"id":42,"objectName":"..."}.
  void WriteJsonEntry(const tqindex::PruningEntryView& entry) {
    text_ = "{\"id\":" + std::to_string(entry.id) + ",";
    AppendBytesMembers("objectName", entry.objectName, &text_);
    text_ += "}\n";
    out_ << text_;
  }

  const PruneListOptions& options_;
  const std::string& name_;
  const std::string& path_;
  std::ostream& out_;
  PruningSurvey survey_;
  std::string text_;  // one entry's output, its buffer kept from entry to entry
};

// Lists the entries of the pruning file at `path` to `out` as they are read.
PruningSurvey ListEntries(const PruneListOptions& options, const std::string& name,
                          const std::string& path, std::ostream& out) {
  const char kCannotRead[] = "cannot read the pruning file";
  const OpenedFile file = OpenReadableFile(path, kCannotRead);
  EntryListing listing(options, name, path, out);
  const tqindex::PruningFileRead read =
      tqindex::VisitPruningFile(PathOfOpenFile(file.descriptor()), listing);
  if (!read.complete) FailIo(path, kCannotRead, read.error);
  listing.End(read.lines);
  if (listing.survey().entries == 0)
    FailNotFound(path, "nothing to list (no line yields an entry)");
  return listing.survey();
}

std::string Counted(uint64_t count, const char* noun, const char* nouns) {
  return std::to_string(count) + " " + (count == 1 ? noun : nouns);
}

// "<path>: 5 lines, 4 entries, 1 line without an entry, 2 odd ids (line 2:
// "BKP_abc" read as 0; line 4: "BKP_12x" read as 12)"
std::string Summary(const std::string& path, const PruningSurvey& survey) {
  std::string text = Escaped(path) + ": " + Counted(survey.lines, "line", "lines") + ", " +
                     Counted(survey.entries, "entry", "entries") + ", " +
                     Counted(survey.linesWithoutEntry, "line", "lines") + " without an entry, " +
                     Counted(survey.oddIds, "odd id", "odd ids");
  if (survey.oddIds == 0) return text;
  std::string shown;
  for (const OddId& odd : survey.firstOddIds) {
    shown += (shown.empty() ? "" : "; ") + std::string("line ") + std::to_string(odd.line) +
             ": \"" + Escaped(odd.word) + "\" read as " + std::to_string(odd.id);
  }
  const uint64_t more = survey.oddIds - survey.firstOddIds.size();
  if (more > 0) shown += "; " + std::to_string(more) + " more";
  return text + " (" + shown + ")";
}

}  // namespace

int RunPruneList(const PruneListOptions& options, std::ostream& out) {
  if (options.raw && options.json) FailUsage("--raw", "cannot be used with --json");
  const int appType = AppTypeArgument(options.appType);
  const TCacheTypeEnum cacheType = CacheArgument(options.cache);
  std::unique_ptr<DeleteIndexFileParserBase> parser(
      DeleteIndexFileParserBase::getParser(appType, options.directory, cacheType));
  if (!parser) FailIoBecause(options.directory, "no pruning parser", "the library gave none");
  const std::string name = parser->getFileName();
  const std::string path = tqindex::PruningFilePath(options.directory, name);
  const PruningSurvey survey = ListEntries(options, name, path, out);
  out.flush();
  if (!options.quiet) ReportNote(Summary(path, survey));
  return options.strict && survey.oddIds > 0 ? kExitNotFound : kExitSuccess;
}

}  // namespace tqcli
