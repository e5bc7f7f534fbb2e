// tqindex prune-list DIR --app-type N --cache snap|tape [--json] [--raw] [--strict]
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <memory>

#include "Commands.h"
#include "DeleteIndexFileParserBase.h"
#include "Escaping.h"
#include "FileKind.h"
#include "JsonText.h"
#include "PruningSurvey.h"
#include "RawInput.h"
#include "ToolError.h"
#include "TqIndexRules.h"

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

std::list<DeleteIndexEntry> ReadEntries(DeleteIndexFileParserBase& parser,
                                        const std::string& path) {
  const char kCannotRead[] = "cannot read the pruning file";
  RequireReadableFile(path, kCannotRead);
  std::list<DeleteIndexEntry> entries;
  errno = 0;
  const int parsed = parser.parse(entries);
  const int errnoAfterParse = errno;
  if (parsed == 0) FailIo(path, kCannotRead, errnoAfterParse);
  if (entries.empty()) FailNotFound(path, "nothing to list (no line yields an entry)");
  return entries;
}

std::string Shown(const std::string& bytes, bool raw) { return raw ? bytes : Escaped(bytes); }

void WriteText(const std::string& name, const std::string& path,
               const std::list<DeleteIndexEntry>& entries, bool raw, std::ostream& out) {
  out << "file: " << Shown(name, raw) << '\n' << "path: " << Shown(path, raw) << '\n';
  std::string line;
  for (const DeleteIndexEntry& entry : entries) {
    line = std::to_string(entry.id) + '\t' + Shown(entry.objectName, raw) + '\n';
    out << line;
  }
}

// The document that JsonDocument would make of the list, written an entry
// at a time, so that nothing but the library's list grows with the entries.
void WriteJson(const std::string& name, const std::string& path,
               const std::list<DeleteIndexEntry>& entries, std::ostream& out) {
  const JsonLayout top{": ", ",\n  "};
  const JsonLayout inEntry{": ", ",\n      "};
  std::string text = "{\n  ";
  AppendBytesMembers("file", name, &text, top);
  text += top.between;
  AppendBytesMembers("path", path, &text, top);
  text += top.between;
  text += entries.empty() ? "\"entries\": []" : "\"entries\": [";
  const char* before = "\n    {\n      ";
  for (const DeleteIndexEntry& entry : entries) {
    text += before;
    text += "\"id\": " + std::to_string(entry.id);
    text += inEntry.between;
    AppendBytesMembers("objectName", entry.objectName, &text, inEntry);
    text += "\n    }";
    before = ",\n    {\n      ";
    out << text;
    text.clear();
  }
  text += entries.empty() ? "\n}\n" : "\n  ]\n}\n";
  out << text;
}

std::string Counted(uint64_t count, const char* noun, const char* nouns) {
  return std::to_string(count) + " " + (count == 1 ? noun : nouns);
}

// "<path>: 5 lines, 4 entries, 1 line without an entry, 2 odd ids (line 2:
// "BKP_abc" read as 0; line 4: "BKP_12x" read as 12)"
std::string Summary(const std::string& path, const PruningSurvey& survey,
                    const std::list<DeleteIndexEntry>& entries) {
  std::string text = Escaped(path) + ": " + Counted(survey.lines, "line", "lines") + ", " +
                     Counted(entries.size(), "entry", "entries") + ", " +
                     Counted(survey.linesWithoutEntry, "line", "lines") + " without an entry, " +
                     Counted(survey.oddIds, "odd id", "odd ids");
  if (survey.oddIds == 0) return text;
  std::string shown;
  auto entry = entries.begin();
  uint64_t place = 0;
  for (const OddId& odd : survey.firstOddIds) {
    for (; entry != entries.end() && place < odd.entry; ++place) ++entry;
    shown += (shown.empty() ? "" : "; ") + std::string("line ") + std::to_string(odd.line) +
             ": \"" + Escaped(odd.word) + "\"";
    if (entry != entries.end()) shown += " read as " + std::to_string(entry->id);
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
  const std::list<DeleteIndexEntry> entries = ReadEntries(*parser, path);
  const PruningSurvey survey = SurveyPruningFile(RawInput(path, false).descriptor(), path);
  if (options.json)
    WriteJson(name, path, entries, out);
  else
    WriteText(name, path, entries, options.raw, out);
  out.flush();
  if (!options.quiet) ReportNote(Summary(path, survey, entries));
  return options.strict && survey.oddIds > 0 ? kExitNotFound : kExitSuccess;
}

}  // namespace tqcli
