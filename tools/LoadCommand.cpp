// tqindex load FILE [INPUT|-] [--format auto|plain|json] [--no-sync]
//
// The whole input is read and checked before FILE is opened, so a bad line
// anywhere appends nothing.
#include <vector>

#include "Commands.h"
#include "DumpFormat.h"
#include "FileKind.h"
#include "IndexFile.h"
#include "LineSource.h"
#include "Progress.h"
#include "RawInput.h"
#include "RecordRules.h"
#include "ToolError.h"
#include "Utf8.h"

namespace tqcli {

namespace {

// A record ready for the library's writer.
struct LoadRecord {
  std::string key;
  std::string value;
  bool wide = false;
  WideHeader header{};
  std::u32string text;
};

std::string_view WithoutLineFeed(const RawLine& line) {
  std::string_view bytes = line.bytes;
  if (line.endsWithLineFeed) bytes.remove_suffix(1);
  return bytes;
}

// JSON unless told otherwise or the input does not begin with "{": a plain
// line begins with a key, which may itself begin with "{", so --format
// plain is there for that.
bool IsJsonInput(LoadFormat format, std::string_view firstLine) {
  if (format != LoadFormat::kAuto) return format == LoadFormat::kJson;
  return !firstLine.empty() && firstLine[0] == '{';
}

class InputLines {
 public:
  InputLines(const RawInput& input, LoadFormat format) : input_(input), format_(format) {}

  std::vector<LoadRecord> ReadAll() {
    LineSource lines(input_.descriptor(), input_.name(), kLongestReadableLine);
    std::vector<LoadRecord> records;
    Progress progress("load", RegularFileSize(input_.descriptor()));
    RawLine line;
    while (lines.Next(&line)) {
      progress.Update(lines.bytesRead());
      if (line.tooLong)
        Refuse(line, "is longer than the " + std::to_string(kLongestReadableLine) +
                         " bytes that the library's readers can hold");
      const std::string_view text = WithoutLineFeed(line);
      if (line.number == 1) json_ = IsJsonInput(format_, text);
      records.push_back(Parse(line, text));
    }
    return records;
  }

 private:
  [[noreturn]] void Refuse(const RawLine& line, const std::string& why) {
    FailUsage(input_.name() + ": line " + std::to_string(line.number), why);
  }

  LoadRecord Parse(const RawLine& line, std::string_view text) {
    DumpedRecord dumped;
    std::string error;
    const bool parsed =
        json_ ? ParseJsonRecord(text, &dumped, &error) : ParsePlainRecord(text, &dumped, &error);
    if (!parsed)
      Refuse(line, std::string("not a line of ") + (json_ ? "dump --json" : "dump") + ": " + error);
    LoadRecord record;
    Check(line, "key", WhyNotStorableText(dumped.key));
    record.key = std::move(dumped.key);
    if (!dumped.wide) {
      Check(line, "value", WhyNotStorableText(dumped.value));
      record.value = std::move(dumped.value);
      return record;
    }
    Check(line, "text", WhyNotStorableWideText(dumped.text));
    record.wide = true;
    record.header = dumped.header;
    Utf8Decoding decoded = DecodeUtf8(dumped.text);
    if (!decoded.valid()) Refuse(line, "text: not valid UTF-8");
    record.text = std::move(decoded.codePoints);
    if (WideBlob(record.header, record.text).count() == 0)
      Refuse(line, "text: too long for a wide-text value");
    return record;
  }

  void Check(const RawLine& line, const char* part, const std::string& why) {
    if (!why.empty()) Refuse(line, std::string(part) + ": " + why);
  }

  const RawInput& input_;
  LoadFormat format_;
  bool json_ = false;
};

}  // namespace

int RunLoad(const LoadOptions& options) {
  // Refused at once, not after reading all of the input.
  FileIdentity existing;
  RequireWritableFile(options.file, &existing);
  std::vector<LoadRecord> records;
  {
    RawInput input(options.input, true);
    records = InputLines(input, options.format).ReadAll();
  }
  IndexAppender file(options.file, options.sync);
  for (LoadRecord& record : records) {
    if (record.wide) {
      WideBlob blob(record.header, record.text);
      file.WriteWide(record.key, blob);
    } else {
      file.Write(record.key, record.value);
    }
  }
  file.Finish();
  return kExitSuccess;
}

}  // namespace tqcli
