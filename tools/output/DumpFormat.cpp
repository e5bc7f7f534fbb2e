#include "output/DumpFormat.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/ByteMasks.h"
#include "output/Escaping.h"
#include "output/TextGroups.h"

namespace tqcli {

namespace {

// "[12345678] text": the header bytes in hex, then the text when there is any.
std::string WideShown(const StoredWideValue& wide) {
  std::string shown = "[" + WideHeaderHex(wide.header) + "]";
  if (!wide.text.empty()) shown += " " + wide.text;
  return shown;
}

// A wide-text value shows as "[" first; a byte string that begins so shows
// its "[" escaped, so that the two never look alike.
constexpr char kWideMark = '[';

void AppendValueField(std::string_view bytes, bool raw, std::string* out, TextDrain* drain) {
  if (raw || bytes.empty() || bytes[0] != kWideMark) return AppendShown(bytes, raw, out, drain);
  out->append("\\x5b");
  AppendShown(bytes.substr(1), raw, out, drain);
}

// Reads a value as plain output shows it as a wide-text value when it has
// the form WideShown writes: "[", eight hex digits, "]", and a space and the
// text when there is any text. `marked`: the field's first byte is "[" as it
// stands, not escaped; `unescaped` is the field read back.
bool ReadWideField(bool marked, std::string_view unescaped, DumpedRecord* record) {
  constexpr size_t kShownHeader = 10;  // "[12345678]"
  if (!marked || unescaped.size() < kShownHeader || unescaped[kShownHeader - 1] != ']')
    return false;
  if (unescaped.size() > kShownHeader &&
      (unescaped[kShownHeader] != ' ' || unescaped.size() == kShownHeader + 1))
    return false;
  const std::optional<WideHeader> header = ParseWideHeader(std::string(unescaped.substr(1, 8)));
  if (!header) return false;
  record->wide = true;
  record->header = *header;
  record->text.assign(unescaped.substr(std::min(unescaped.size(), kShownHeader + 1)));
  return true;
}

// Sets `key` and `value` from views of a line's decoded bytes. When the line
// is `whole`'s, the longer of the two is moved out of it, to the front, and
// only the other is copied: a long record is then held once.
void TakeParts(std::string_view key, std::string_view value, std::string* whole,
               std::string* keyOut, std::string* valueOut) {
  if (whole == nullptr) {
    // Made anew: the strings are moved on to the writer, which keeps nothing.
    *keyOut = std::string(key);
    *valueOut = std::string(value);
    return;
  }
  const bool valueLonger = value.size() >= key.size();
  const std::string_view longer = valueLonger ? value : key;
  (valueLonger ? keyOut : valueOut)->assign(valueLonger ? key : value);
  std::memmove(whole->data(), longer.data(), longer.size());
  whole->resize(longer.size());
  *(valueLonger ? valueOut : keyOut) = std::move(*whole);
}

bool Fail(std::string* error, std::string what) {
  *error = std::move(what);
  return false;
}

// The members of a record of dump --json, each at most once.
enum JsonMember { kKey, kKeyBytes, kValue, kValueBytes, kHeader, kText, kJsonMembers };
constexpr std::string_view kJsonMemberNames[kJsonMembers] = {"key",         "key_bytes", "value",
                                                             "value_bytes", "header",    "text"};

int JsonMemberOf(std::string_view name) {
  for (int member = 0; member < kJsonMembers; ++member)
    if (name == kJsonMemberNames[member]) return member;
  return -1;
}

// The members' values: views of the line's bytes, decoded in place.
struct JsonMembers {
  std::string_view text[kJsonMembers];
  bool given[kJsonMembers] = {};

  std::string_view* Given(JsonMember member) { return given[member] ? &text[member] : nullptr; }
};

bool ReadMembersOf(JsonObjectReader& reader, JsonMembers* members, std::string* error) {
  std::string_view name;
  bool isString = true;
  error->clear();
  while (reader.NextName(&name, error)) {
    const int member = JsonMemberOf(name);
    if (member < 0) return Fail(error, "unexpected member \"" + Escaped(name) + "\"");
    if (members->given[member]) return Fail(error, "\"" + std::string(name) + "\" is given twice");
    if (!reader.ReadValue(&members->text[member], &isString, error)) return false;
    if (!isString) return Fail(error, "\"" + std::string(name) + "\" is not a string");
    members->given[member] = true;
  }
  return error->empty();
}

bool ReadJsonMembers(char* line, size_t size, bool compact, JsonMembers* members,
                     std::string* error) {
  JsonObjectReader reader(line, size, compact);
  if (ReadMembersOf(reader, members, error)) return true;
  if (reader.spaced())
    *error =
        "white space between its tokens, which dump --json does not write (--format json "
        "reads it)";
  return false;
}

bool ReadBytesMember(JsonMembers& members, JsonMember member, std::string_view* bytes,
                     std::string* error) {
  if (members.given[member] && !members.given[member + 1]) {
    *bytes = members.text[member];
    return true;
  }
  return BytesOfMembers(kJsonMemberNames[member], members.Given(member),
                        members.Given(JsonMember(member + 1)), bytes, error);
}

bool ReadWideMembers(JsonMembers& members, DumpedRecord* record, std::string* error) {
  for (JsonMember member : {kValue, kValueBytes})
    if (members.given[member])
      return Fail(error, "unexpected member \"" + std::string(kJsonMemberNames[member]) +
                             "\" beside \"header\" and \"text\"");
  if (!members.given[kHeader] || !members.given[kText])
    return Fail(error, "a wide-text record needs both \"header\" and \"text\"");
  const std::optional<WideHeader> header = ParseWideHeader(std::string(members.text[kHeader]));
  if (!header) return Fail(error, "\"header\" is not eight hex digits");
  record->header = *header;
  record->text.assign(members.text[kText]);
  return true;
}

}  // namespace

void AppendShown(std::string_view bytes, bool raw, std::string* out, TextDrain* drain) {
  const auto appendPiece = [raw, out](std::string_view piece) {
    if (raw)
      out->append(piece);
    else
      AppendEscaped(piece, out);
  };
  if (bytes.size() <= kTextPiece)
    appendPiece(bytes);
  else
    ForEachPiece(bytes, drain, out, appendPiece);
}

void AppendPlainRecord(std::string_view key, std::string_view value, bool wide, bool raw,
                       std::string* out, TextDrain* drain) {
  AppendShown(key, raw, out, drain);
  out->push_back('\t');
  const std::optional<StoredWideValue> stored = wide ? ReadWideValue(value) : std::nullopt;
  if (stored)
    AppendShown(WideShown(*stored), raw, out, drain);
  else
    AppendValueField(value, raw, out, drain);
  out->push_back('\n');
}

void AppendJsonRecord(std::string_view key, std::string_view value, bool wide, std::string* out,
                      TextDrain* drain) {
  // The members' names go out with the punctuation around them: a record
  // is short, and an append each would cost more than its text.
  out->append("{\"key\":\"");
  AppendBytesMembersAfterStart("key", key, out, kCompactJson, drain);
  const std::optional<StoredWideValue> stored = wide ? ReadWideValue(value) : std::nullopt;
  if (stored) {
    out->append(",\"header\":\"");
    out->append(WideHeaderHex(stored->header));
    out->append("\",\"text\":");
    AppendJsonString(stored->text, out, drain);
  } else {
    out->append(",\"value\":\"");
    AppendBytesMembersAfterStart("value", value, out, kCompactJson, drain);
  }
  out->append("}\n");
}

namespace {

// Index of the first TAB, backslash or LF in bytes[0, count), or count. The
// words' loop stops at a zero byte too: a short text is read as a word whose
// bytes past its end are zero, and one of them must stop it. A zero byte
// within the text stops it early, which only sends the line to the full
// reader.
size_t FindPlainStop(const char* bytes, size_t count) {
  if (kFastByteGroup && count >= kByteGroup)
    return EndOfRunByGroups(reinterpret_cast<const unsigned char*>(bytes), 0, count,
                            PlainInputStopBits);
  return tqindex::detail::FindMarkedByWords(bytes, count, [](uint64_t word) {
    return tqindex::BytesEqualTo(word, '\t') | tqindex::BytesEqualTo(word, '\\') |
           tqindex::BytesEqualTo(word, '\n') | tqindex::ZeroBytes(word);
  });
}

// The key and the value of the usual line: one TAB and no escape, so that
// both stand as they are. False for any other line.
bool SplitUnescapedLine(const char* line, size_t size, std::string_view* key,
                        std::string_view* value) {
  const size_t tab = FindPlainStop(line, size);
  if (tab == size || line[tab] != '\t') return false;
  const char* const rest = line + tab + 1;
  const size_t restSize = size - tab - 1;
  if (FindPlainStop(rest, restSize) != restSize) return false;
  *key = std::string_view(line, tab);
  *value = std::string_view(rest, restSize);
  return true;
}

// The value's fields as read back: a wide-text value, or the key and value
// as byte strings, the longer moved out of `whole` when given.
void TakePlainRecord(std::string_view key, bool marked, std::string_view value, std::string* whole,
                     DumpedRecord* record) {
  record->wide = false;
  if (ReadWideField(marked, value, record))
    record->key.assign(key);
  else
    TakeParts(key, value, whole, &record->key, &record->value);
}

}  // namespace

bool ParsePlainRecordInPlace(char* line, size_t size, std::string* whole, DumpedRecord* record,
                             std::string* error) {
  std::string_view plainKey, plainValue;
  if (SplitUnescapedLine(line, size, &plainKey, &plainValue)) {
    TakePlainRecord(plainKey, !plainValue.empty() && plainValue[0] == kWideMark, plainValue, whole,
                    record);
    return true;
  }
  char* const tab = static_cast<char*>(std::memchr(line, '\t', size));
  if (tab == nullptr) return Fail(error, "no TAB between key and value");
  std::string why;
  size_t at = 0;
  size_t keySize = static_cast<size_t>(tab - line);
  if (!UnescapeInPlace(line, &keySize, &why, &at))
    return Fail(error, "key: " + why + " at byte offset " + std::to_string(at));
  char* const value = tab + 1;
  size_t valueSize = size - static_cast<size_t>(value - line);
  const bool marked = valueSize > 0 && value[0] == kWideMark;
  if (!UnescapeInPlace(value, &valueSize, &why, &at))
    return Fail(error, "value: " + why + " at byte offset " +
                           std::to_string(static_cast<size_t>(value - line) + at));
  TakePlainRecord(std::string_view(line, keySize), marked, std::string_view(value, valueSize),
                  whole, record);
  return true;
}

bool ParseJsonRecordInPlace(char* line, size_t size, std::string* whole, DumpedRecord* record,
                            std::string* error, bool compact) {
  std::string_view unescapedKey, unescapedValue;
  if (ReadUnescapedRecord(line, size, &unescapedKey, &unescapedValue)) {
    record->wide = false;
    TakeParts(unescapedKey, unescapedValue, whole, &record->key, &record->value);
    return true;
  }
  JsonMembers members;
  if (!ReadJsonMembers(line, size, compact, &members, error)) return false;
  std::string_view key;
  if (!ReadBytesMember(members, kKey, &key, error)) return false;
  record->wide = members.given[kHeader] || members.given[kText];
  if (record->wide) {
    if (!ReadWideMembers(members, record, error)) return false;
    record->key.assign(key);
    return true;
  }
  std::string_view value;
  if (!ReadBytesMember(members, kValue, &value, error)) return false;
  TakeParts(key, value, whole, &record->key, &record->value);
  return true;
}

bool ParsePlainRecord(std::string_view line, DumpedRecord* record, std::string* error) {
  std::string bytes(line);
  return ParsePlainRecordInPlace(bytes.data(), bytes.size(), &bytes, record, error);
}

bool ParseJsonRecord(std::string_view line, DumpedRecord* record, std::string* error) {
  std::string bytes(line);
  return ParseJsonRecordInPlace(bytes.data(), bytes.size(), &bytes, record, error);
}

DumpForm GuessedForm(std::string_view firstLine) {
  return firstLine.find('\t') != std::string_view::npos ? DumpForm::kPlain : DumpForm::kCompactJson;
}

bool ParseRecordInPlace(DumpForm form, char* line, size_t size, std::string* whole,
                        DumpedRecord* record, std::string* error) {
  if (form == DumpForm::kPlain) return ParsePlainRecordInPlace(line, size, whole, record, error);
  return ParseJsonRecordInPlace(line, size, whole, record, error, form == DumpForm::kCompactJson);
}

bool ParseRecord(DumpForm form, std::string_view line, DumpedRecord* record, std::string* error) {
  std::string bytes(line);
  return ParseRecordInPlace(form, bytes.data(), bytes.size(), &bytes, record, error);
}

size_t WithoutInputLineEnd(const char* bytes, size_t length) {
  if (length == 0 || bytes[length - 1] != '\n') return length;
  --length;
  return length > 0 && bytes[length - 1] == '\r' ? length - 1 : length;
}

}  // namespace tqcli
