// tqindex put FILE KEY VALUE [--wide HEADER] [--no-sync] [--duplicate]
//
// Every argument is checked before the file is touched: a missing file is
// made when it is opened, so a refused argument must not get that far.
#include <sys/stat.h>

#include <cerrno>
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

// A second record of a key is one that no reader finds: get and the
// library's lookup return the first. A record of it cut short at the end
// is cut off by the append itself.
void RefuseKnownKey(const std::string& path, const std::string& key) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return;  // made by the append
  IndexReader reader(path, false);
  if (reader.Find(key) && !reader.TookCutLastLine())
    throw ToolError(kExitNotFound, "the key is already in " + Escaped(path) +
                                       "; readers keep finding its first value (--duplicate "
                                       "appends it all the same)");
}

}  // namespace

int RunPut(const PutOptions& options) {
  RequireStorable("KEY", options.key);
  if (!options.wide) {
    RequireStorable("VALUE", options.value);
    if (!options.duplicate) RefuseKnownKey(options.file, options.key);
    IndexAppender file(options.file, options.sync);
    file.Write(options.key, options.value);
    file.Finish();
    return kExitSuccess;
  }
  // The wide-text writer turns line breaks into spaces, so they may stay.
  WideBlob blob(WideHeaderArgument(options.wideHeader), WideTextArgument(options.value));
  if (blob.count() == 0) FailUsage("VALUE", "is too long for a wide-text value");
  if (!options.duplicate) RefuseKnownKey(options.file, options.key);
  IndexAppender file(options.file, options.sync);
  file.WriteWide(options.key, blob);
  file.Finish();
  return kExitSuccess;
}

}  // namespace tqcli
