// JSON output. Keys, values and object names are byte strings that need not
// be UTF-8: every byte sequence that is not valid UTF-8 is written as U+FFFD,
// so the output is always valid JSON. Valid UTF-8 is written as it is.
#ifndef TQINDEX_TOOLS_JSONTEXT_H
#define TQINDEX_TOOLS_JSONTEXT_H

#include <nlohmann/json.hpp>
#include <string>

namespace tqcli {

// One line, no indentation: a record of `dump --json`.
std::string JsonLine(const nlohmann::ordered_json& document);

// Indented by two spaces: a document of its own, such as a pruning list.
std::string JsonDocument(const nlohmann::ordered_json& document);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_JSONTEXT_H
