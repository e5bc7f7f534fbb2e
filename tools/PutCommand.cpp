// tqindex put FILE KEY VALUE [--wide HEADER]
//
// Every argument is checked before the file is touched: Create makes a
// missing file, so a refused argument must not get that far.
#include <optional>

#include "Commands.h"
#include "IndexFile.h"
#include "ToolError.h"
#include "Utf8.h"
#include "WideValue.h"

namespace tqcli {

namespace {

// A line feed would end the line early and let the rest read as further
// records; the library refuses it too, but only after Create.
void RefuseLineFeed(const std::string& name, const std::string& text) {
  if (text.find('\n') != std::string::npos)
    FailUsage(name, "holds a line feed, which would split the record's line");
}

WideHeader WideHeaderArgument(const std::string& hexDigits) {
  const std::optional<WideHeader> header = ParseWideHeader(hexDigits);
  if (!header) FailUsage("--wide", "\"" + hexDigits + "\" is not eight hex digits");
  return *header;
}

std::u32string WideTextArgument(const std::string& value) {
  const Utf8Decoding decoded = DecodeUtf8(value);
  if (!decoded.valid())
    FailUsage("VALUE",
              "is not valid UTF-8 (at byte offset " + std::to_string(decoded.invalidAt) + ")");
  return decoded.codePoints;
}

}  // namespace

void RunPut(const PutOptions& options) {
  RefuseLineFeed("KEY", options.key);
  if (!options.wide) {
    RefuseLineFeed("VALUE", options.value);
    AppendRecord(options.file, [&](TQIndexMetaDataFile& file) {
      return file.WriteRecord(options.key, options.value);
    });
    return;
  }
  // The wide-text writer turns line breaks into spaces, so they may stay.
  WideBlob blob(WideHeaderArgument(options.wideHeader), WideTextArgument(options.value));
  if (blob.count() == 0) FailUsage("VALUE", "is too long for a wide-text value");
  AppendRecord(options.file, [&](TQIndexMetaDataFile& file) {
    return file.WriteRecord(options.key, blob.data(), blob.count());
  });
}

}  // namespace tqcli
