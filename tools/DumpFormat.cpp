#include "DumpFormat.h"

#include <algorithm>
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

// A wide-text value shows as "[" first; a byte string that begins so shows
// its "[" escaped, so that the two never look alike.
constexpr char kWideMark = '[';

void AppendValueField(const std::string& bytes, bool raw, std::string* out) {
  if (raw || bytes.empty() || bytes[0] != kWideMark) return AppendField(bytes, raw, out);
  out->append("\\x5b");
  AppendEscaped(std::string_view(bytes).substr(1), out);
}

// Reads `field`, a value as plain output shows it, as a wide-text value when
// it has the form WideShown writes: "[", eight hex digits, "]", and a space
// and the text when there is any text. `unescaped` is the field read back.
bool ReadWideField(std::string_view field, const std::string& unescaped, DumpedRecord* record) {
  constexpr size_t kShownHeader = 10;  // "[12345678]"
  if (field.empty() || field[0] != kWideMark || unescaped.size() < kShownHeader ||
      unescaped[kShownHeader - 1] != ']')
    return false;
  if (unescaped.size() > kShownHeader &&
      (unescaped[kShownHeader] != ' ' || unescaped.size() == kShownHeader + 1))
    return false;
  const std::optional<WideHeader> header = ParseWideHeader(unescaped.substr(1, 8));
  if (!header) return false;
  record->wide = true;
  record->header = *header;
  record->text.assign(unescaped, std::min(unescaped.size(), kShownHeader + 1));
  return true;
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
  if (stored)
    AppendField(WideShown(*stored), raw, out);
  else
    AppendValueField(value, raw, out);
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
  const std::string_view value = line.substr(tab + 1);
  if (!Unescape(value, &record->value, &why, &at))
    return Fail(error, "value: " + why + " at byte offset " + std::to_string(tab + 1 + at));
  record->wide = false;
  ReadWideField(value, record->value, record);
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
