#include "JsonText.h"

#include "Base64.h"
#include "Utf8.h"

namespace tqcli {

namespace {

const char kBytesSuffix[] = "_bytes";

std::string Serialize(const Json& document, int indent) {
  const bool ensureAscii = false;
  return document.dump(indent, ' ', ensureAscii, Json::error_handler_t::replace);
}

}  // namespace

void SetBytes(Json& object, const std::string& name, const std::string& bytes) {
  object[name] = bytes;
  if (!IsValidUtf8(bytes)) object[name + kBytesSuffix] = Base64Encode(bytes);
}

bool GetBytes(const Json& object, const std::string& name, std::string* bytes, std::string* error) {
  const std::string exactName = name + kBytesSuffix;
  const auto exact = object.find(exactName);
  if (exact != object.end()) {
    if (!exact->is_string() || !Base64Decode(exact->get_ref<const std::string&>(), bytes)) {
      *error = "\"" + exactName + "\" is not a base64 string";
      return false;
    }
    return true;
  }
  const auto text = object.find(name);
  if (text == object.end()) {
    *error = "no \"" + name + "\"";
    return false;
  }
  if (!text->is_string()) {
    *error = "\"" + name + "\" is not a string";
    return false;
  }
  *bytes = text->get<std::string>();
  return true;
}

bool IsBytesMember(const std::string& member, const std::string& name) {
  return member == name || member == name + kBytesSuffix;
}

std::string JsonLine(const Json& document) { return Serialize(document, -1); }

std::string JsonDocument(const Json& document) { return Serialize(document, 2); }

}  // namespace tqcli
