#include "DumpFormat.h"

#include <optional>

#include "Escaping.h"

namespace tqcli {

namespace {

// "[12345678] text": the header bytes in hex, then the text when there is any.
std::string WideShown(const StoredWideValue& wide) {
  std::string shown = "[" + WideHeaderHex(wide.header) + "]";
  if (!wide.text.empty()) shown += " " + wide.text;
  return shown;
}

void AppendField(const std::string& bytes, bool raw, std::string* out) {
  if (raw)
    out->append(bytes);
  else
    AppendEscaped(bytes, out);
}

bool Fail(std::string* error, std::string what) {
  *error = std::move(what);
  return false;
}

bool AllowedMember(const std::string& name, bool wide) {
  if (IsBytesMember(name, "key")) return true;
  return wide ? name == "header" || name == "text" : IsBytesMember(name, "value");
}

}  // namespace

void AppendPlainRecord(const std::string& key, const std::string& value, bool wide, bool raw,
                       std::string* out) {
  AppendField(key, raw, out);
  out->push_back('\t');
  const std::optional<StoredWideValue> stored = wide ? ReadWideValue(value) : std::nullopt;
  AppendField(stored ? WideShown(*stored) : value, raw, out);
  out->push_back('\n');
}

Json JsonRecord(const std::string& key, const std::string& value, bool wide) {
  Json record = Json::object();
  SetBytes(record, "key", key);
  const std::optional<StoredWideValue> stored = wide ? ReadWideValue(value) : std::nullopt;
  if (stored) {
    record["header"] = WideHeaderHex(stored->header);
    record["text"] = stored->text;
  } else {
    SetBytes(record, "value", value);
  }
  return record;
}

bool ParsePlainRecord(std::string_view line, DumpedRecord* record, std::string* error) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return Fail(error, "no TAB between key and value");
  std::string why;
  size_t at = 0;
  if (!Unescape(line.substr(0, tab), &record->key, &why, &at))
    return Fail(error, "key: " + why + " at byte offset " + std::to_string(at));
  if (!Unescape(line.substr(tab + 1), &record->value, &why, &at))
    return Fail(error, "value: " + why + " at byte offset " + std::to_string(tab + 1 + at));
  record->wide = false;
  return true;
}

bool ParseJsonRecord(std::string_view line, DumpedRecord* record, std::string* error) {
  const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded()) return Fail(error, "not valid JSON");
  if (!object.is_object()) return Fail(error, "not a JSON object");
  record->wide = object.contains("header") || object.contains("text");
  for (const auto& member : object.items()) {
    if (!AllowedMember(member.key(), record->wide))
      return Fail(error, "unexpected member \"" + Escaped(member.key()) + "\"" +
                             (record->wide ? " beside \"header\" and \"text\"" : ""));
  }
  if (!GetBytes(object, "key", &record->key, error)) return false;
  if (!record->wide) return GetBytes(object, "value", &record->value, error);

  const auto header = object.find("header");
  const auto text = object.find("text");
  if (header == object.end() || text == object.end())
    return Fail(error, "a wide-text record needs both \"header\" and \"text\"");
  const std::optional<WideHeader> parsed =
      header->is_string() ? ParseWideHeader(header->get<std::string>()) : std::nullopt;
  if (!parsed) return Fail(error, "\"header\" is not eight hex digits");
  if (!text->is_string()) return Fail(error, "\"text\" is not a string");
  record->header = *parsed;
  record->text = text->get<std::string>();
  return true;
}

}  // namespace tqcli
