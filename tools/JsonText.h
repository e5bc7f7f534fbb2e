// JSON output and input of byte strings, without loss.
//
// A byte string goes into a member of its own name as a JSON string. Bytes
// that are valid UTF-8 are that string exactly. When they are not, each byte
// sequence that is not valid UTF-8 shows as U+FFFD in that string, and a
// second member, the name with "_bytes" appended, holds the exact bytes in
// base64. A reader takes "<name>_bytes" when it is there and "<name>"
// otherwise.
#ifndef TQINDEX_TOOLS_JSONTEXT_H
#define TQINDEX_TOOLS_JSONTEXT_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tqcli {

using Json = nlohmann::ordered_json;

// Sets object[name], and object[name + "_bytes"] when `bytes` is not UTF-8.
void SetBytes(Json& object, const std::string& name, const std::string& bytes);

// The bytes of member `name` (see above). False with `error` set when
// neither member is there, or one is not a string, or "_bytes" is not base64.
bool GetBytes(const Json& object, const std::string& name, std::string* bytes, std::string* error);

// Whether `member` is `name` or `name` + "_bytes".
bool IsBytesMember(const std::string& member, const std::string& name);

// One line, no indentation: a record of `dump --json`.
std::string JsonLine(const Json& document);

// Indented by two spaces: a document of its own, such as a pruning list.
std::string JsonDocument(const Json& document);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_JSONTEXT_H
