// tqindex put FILE KEY VALUE [--wide HEADER] [--no-sync]
//
// Every argument is checked before the file is touched: a missing file is
// made when it is opened, so a refused argument must not get that far.
#include <optional>

#include "commands/Commands.h"
#include "files/IndexFile.h"
#include "files/RecordRules.h"
#include "output/Escaping.h"
#include "output/ToolError.h"
#include "output/Utf8.h"
#include "output/WideValue.h"

namespace tqcli {

namespace {

void RequireStorable(const std::string& name, const std::string& text) {
  const std::string why = WhyNotStorableText(text);
  if (!why.empty()) FailUsage(name, why);
}

WideHeader WideHeaderArgument(const std::string& hexDigits) {
  const std::optional<WideHeader> header = ParseWideHeader(hexDigits);
  if (!header) FailUsage("--wide", "\"" + Escaped(hexDigits) + "\" is not eight hex digits");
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

int RunPut(const PutOptions& options) {
  RequireStorable("KEY", options.key);
  if (!options.wide) {
    RequireStorable("VALUE", options.value);
    IndexAppender file(options.file, options.sync);
    file.Write(options.key, options.value);
    file.Finish();
    return kExitSuccess;
  }
  // The wide-text writer turns line breaks into spaces, so they may stay.
  WideBlob blob(WideHeaderArgument(options.wideHeader), WideTextArgument(options.value));
  if (blob.count() == 0) FailUsage("VALUE", "is too long for a wide-text value");
  IndexAppender file(options.file, options.sync);
  file.WriteWide(options.key, blob);
  file.Finish();
  return kExitSuccess;
}

}  // namespace tqcli
