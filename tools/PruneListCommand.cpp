// tqindex prune-list DIR --app-type N --cache snap|tape [--json]
#include <cerrno>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "JsonText.h"
#include "ToolError.h"

namespace tqcli {

namespace {

std::unique_ptr<DeleteIndexFileParserBase> ParserFor(const PruneListOptions& options) {
  std::unique_ptr<DeleteIndexFileParserBase> parser(
      DeleteIndexFileParserBase::getParser(options.appType, options.directory, options.cacheType));
  if (!parser)
    FailUsage("--app-type", std::to_string(options.appType) + " is not supported (supported: " +
                                tqindex::SupportedPruningAppTypes() + ")");
  return parser;
}

std::string PruningFilePath(const PruneListOptions& options,
                            const DeleteIndexFileParserBase& parser) {
  return tqindex::PruningFilePath(options.directory, parser.getFileName());
}

std::list<DeleteIndexEntry> ReadEntries(DeleteIndexFileParserBase& parser,
                                        const std::string& path) {
  std::list<DeleteIndexEntry> entries;
  errno = 0;
  const int parsed = parser.parse(entries);
  // parse keeps no reason of its own: errno is that of the open or the read
  // that failed.
  const int error = errno;
  if (parsed == 0) FailIo(path, "cannot read the pruning file", error);
  if (entries.empty()) FailNotFound(path, "nothing to list (no line yields an entry)");
  return entries;
}

void WriteText(const std::string& name, const std::string& path,
               const std::list<DeleteIndexEntry>& entries, std::ostream& out) {
  out << "file: " << name << '\n' << "path: " << path << '\n';
  for (const DeleteIndexEntry& entry : entries) out << entry.id << '\t' << entry.objectName << '\n';
}

void WriteJson(const std::string& name, const std::string& path,
               const std::list<DeleteIndexEntry>& entries, std::ostream& out) {
  nlohmann::ordered_json listed = {
      {"file", name}, {"path", path}, {"entries", nlohmann::ordered_json::array()}};
  for (const DeleteIndexEntry& entry : entries)
    listed["entries"].push_back({{"id", entry.id}, {"objectName", entry.objectName}});
  out << JsonDocument(listed) << '\n';
}

}  // namespace

void RunPruneList(const PruneListOptions& options, std::ostream& out) {
  std::unique_ptr<DeleteIndexFileParserBase> parser = ParserFor(options);
  const std::string path = PruningFilePath(options, *parser);
  const std::list<DeleteIndexEntry> entries = ReadEntries(*parser, path);
  if (options.json)
    WriteJson(parser->getFileName(), path, entries, out);
  else
    WriteText(parser->getFileName(), path, entries, out);
}

}  // namespace tqcli
