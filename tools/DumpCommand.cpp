// tqindex dump FILE [--json] [--wide]
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "IndexFile.h"
#include "JsonText.h"
#include "WideValue.h"

namespace tqcli {

namespace {

// "[12345678] text": the header bytes in hex, then the text when there is any.
std::string WideText(const StoredWideValue& wide) {
  std::string shown = "[" + WideHeaderHex(wide.header) + "]";
  if (!wide.text.empty()) shown += " " + wide.text;
  return shown;
}

void WriteTextRecord(const DumpOptions& options, const std::string& key, const std::string& value,
                     std::ostream& out) {
  const std::optional<StoredWideValue> wide = options.wide ? ReadWideValue(value) : std::nullopt;
  out << key << '\t' << (wide ? WideText(*wide) : value) << '\n';
}

void WriteJsonRecord(const DumpOptions& options, const std::string& key, const std::string& value,
                     std::ostream& out) {
  nlohmann::ordered_json record = {{"key", key}};
  const std::optional<StoredWideValue> wide = options.wide ? ReadWideValue(value) : std::nullopt;
  if (wide) {
    record["header"] = WideHeaderHex(wide->header);
    record["text"] = wide->text;
  } else {
    record["value"] = value;
  }
  out << JsonLine(record) << '\n';
}

}  // namespace

void RunDump(const DumpOptions& options, std::ostream& out) {
  WalkRecords(options.file, [&](const std::string& key, const std::string& value) {
    if (options.json)
      WriteJsonRecord(options, key, value, out);
    else
      WriteTextRecord(options, key, value, out);
  });
}

}  // namespace tqcli
