#include "DumpFormat.h"

#include <algorithm>
#include <optional>

#include "Escaping.h"

namespace tqcli {

namespace {

// "[12345678] text": the header bytes in hex, then the text when there is any.
std::string WideShown(const StoredWideValue& wide) {
  // Empty text leaves no trailing space: "[0000002a]" alone, but "[0000002a] abc" with text.
  // ReadWideField relies on this.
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

// The value "[x]" becomes "\x5bx]", which unescapes to the same bytes but does not count as marked
// when read back. Raw output keeps the bytes exact and so gives up this distinction.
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

// Returns false so that callers can set the message and leave in one statement.
bool Fail(std::string* error, std::string what) {
  *error = std::move(what);
  return false;
}

// The members of a record of dump --json, each at most once.
enum JsonMember { kKey, kKeyBytes, kValue, kValueBytes, kHeader, kText, kJsonMembers };
const char* const kJsonMemberNames[kJsonMembers] = {"key",         "key_bytes", "value",
                                                    "value_bytes", "header",    "text"};

int JsonMemberOf(const std::string& name) {
  for (int member = 0; member < kJsonMembers; ++member)
    if (name == kJsonMemberNames[member]) return member;
  return -1;
}

struct JsonMembers {
  std::string name;  // of the member being read
  std::string text[kJsonMembers];
  bool given[kJsonMembers] = {};

  const std::string* Given(JsonMember member) const {
    return given[member] ? &text[member] : nullptr;
  }
};

bool ReadJsonMembers(std::string_view line, JsonMembers* members, std::string* error) {
  JsonObjectReader reader(line);
  std::string& name = members->name;
  bool isString = true;
  error->clear();
  while (reader.NextName(&name, error)) {
    const int member = JsonMemberOf(name);
    if (member < 0) return Fail(error, "unexpected member \"" + Escaped(name) + "\"");
    if (members->given[member]) return Fail(error, "\"" + name + "\" is given twice");
    if (!reader.ReadValue(&members->text[member], &isString, error)) return false;
    if (!isString) return Fail(error, "\"" + name + "\" is not a string");
    members->given[member] = true;
  }
  return error->empty();
}

bool ReadBytesMember(JsonMembers& members, JsonMember member, std::string* bytes,
                     std::string* error) {
  // The common case, taken over rather than copied.
  if (members.given[member] && !members.given[member + 1]) {
    bytes->swap(members.text[member]);
    return true;
  }
  return BytesOfMembers(kJsonMemberNames[member], members.Given(member),
                        members.Given(JsonMember(member + 1)), bytes, error);
}

bool ReadWideMembers(JsonMembers& members, DumpedRecord* record, std::string* error) {
  for (JsonMember member : {kValue, kValueBytes})
    if (members.given[member])
      return Fail(error, std::string("unexpected member \"") + kJsonMemberNames[member] +
                             "\" beside \"header\" and \"text\"");
  if (!members.given[kHeader] || !members.given[kText])
    return Fail(error, "a wide-text record needs both \"header\" and \"text\"");
  const std::optional<WideHeader> header = ParseWideHeader(members.text[kHeader]);
  if (!header) return Fail(error, "\"header\" is not eight hex digits");
  record->header = *header;
  record->text.swap(members.text[kText]);
  return true;
}

}  // namespace

void AppendPlainRecord(const std::string& key, const std::string& value, bool wide, bool raw,
                       std::string* out) {
  AppendField(key, raw, out);
  out->push_back('\t');
  const std::optional<StoredWideValue> stored = wide ? ReadWideValue(value) : std::nullopt;
  // Goes through AppendField, not AppendValueField, so that the leading "[" stays unescaped and
  // marks the value as wide text.
  if (stored)
    AppendField(WideShown(*stored), raw, out);
  else
    AppendValueField(value, raw, out);
  out->push_back('\n');
}

void AppendJsonRecord(const std::string& key, const std::string& value, bool wide,
                      std::string* out) {
  out->push_back('{');
  AppendBytesMembers("key", key, out);
  const std::optional<StoredWideValue> stored = wide ? ReadWideValue(value) : std::nullopt;
  if (stored) {
    out->append(",\"header\":\"");
    out->append(WideHeaderHex(stored->header));
    out->append("\",\"text\":");
    AppendJsonString(stored->text, out);
  } else {
    out->push_back(',');
    AppendBytesMembers("value", value, out);
  }
  out->append("}\n");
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
  // Kept from line to line, so that their strings keep their room.
  static JsonMembers members;
  std::fill(std::begin(members.given), std::end(members.given), false);
  if (!ReadJsonMembers(line, &members, error)) return false;
  if (!ReadBytesMember(members, kKey, &record->key, error)) return false;
  record->wide = members.given[kHeader] || members.given[kText];
  if (record->wide) return ReadWideMembers(members, record, error);
  return ReadBytesMember(members, kValue, &record->value, error);
}

}  // namespace tqcli
