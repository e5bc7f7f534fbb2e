#include "JsonText.h"

namespace tqcli {

namespace {

std::string Serialize(const nlohmann::ordered_json& document, int indent) {
  const bool ensureAscii = false;
  return document.dump(indent, ' ', ensureAscii, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string JsonLine(const nlohmann::ordered_json& document) { return Serialize(document, -1); }

std::string JsonDocument(const nlohmann::ordered_json& document) { return Serialize(document, 2); }

}  // namespace tqcli
