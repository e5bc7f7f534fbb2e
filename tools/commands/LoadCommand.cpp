// tqindex load FILE [INPUT|-] [--format auto|plain|json] [--no-sync] [--no-duplicates]
//
// The input is read and checked a line at a time, and its records go through
// the library's writer into a file beside FILE; FILE changes only once every
// line has passed. A new FILE is that file, renamed; to an existing FILE the
// records are appended from there. Memory thus holds one record at a time,
// whatever the input's size, and a long one once: it is decoded where it was
// read and handed on to the writer (see LoadInput.h).
#include <sys/stat.h>

#include "commands/Commands.h"
#include "files/Durability.h"
#include "files/FileKind.h"
#include "files/IndexFile.h"
#include "files/KeysInFile.h"
#include "files/LibraryLog.h"
#include "files/RecordRules.h"
#include "files/SideFile.h"
#include "input/LoadInput.h"
#include "input/RawInput.h"
#include "input/StagedRecords.h"
#include "output/DumpFormat.h"
#include "output/Escaping.h"
#include "output/Progress.h"
#include "output/ToolError.h"
#include "output/Utf8.h"

namespace tqcli {

namespace {

DumpForm FormOf(LoadFormat format, std::string_view firstLine) {
  switch (format) {
    case LoadFormat::kPlain:
      return DumpForm::kPlain;
    case LoadFormat::kJson:
      return DumpForm::kJson;
    case LoadFormat::kAuto:
      break;
  }
  return GuessedForm(firstLine);
}

// Reads the input's lines, checks each, and writes its record.
class InputRecords {
 public:
  // `known`: the keys in FILE before the load; `refuseKnown`: a record of
  // one of them is a bad line.
  InputRecords(const RawInput& input, LoadFormat format, IndexAppender& out,
               const std::string& target, const KeysInFile& known, bool refuseKnown)
      : input_(input),
        format_(format),
        out_(out),
        target_(target),
        known_(known),
        refuseKnown_(refuseKnown) {}

  // How many records written have a key that was in FILE before.
  uint64_t known() const { return knownKeys_; }

  // The number of records written.
  uint64_t WriteAll() {
    LoadInput lines(input_.descriptor(), input_.name(), target_);
    Progress progress("load", RegularFileSize(input_.descriptor()));
    InputLine line;
    uint64_t records = 0;
    while (lines.Next(&line)) {
      progress.Update(lines.bytesRead());
      if (line.tooLong)
        Refuse(line, "is longer than the " + std::to_string(kLongestReadableLine) +
                         " bytes that the library's readers can hold");
      // dump ends every line with one; without it the input was cut short,
      // maybe inside a value.
      if (!line.endsWithLineFeed)
        Refuse(line,
               "has no line feed at its end, as every line of a dump has: the input is cut "
               "short");
      if (line.number == 1) form_ = FormOf(format_, std::string_view(line.bytes, TextSize(line)));
      Parse(line);
      CountKnownKey(line);
      Write(line);
      ++records;
    }
    return records;
  }

 private:
  [[noreturn]] void Refuse(const InputLine& line, const std::string& why) {
    FailUsage(input_.name() + ": line " + std::to_string(line.number), why);
  }

  // The line's bytes without its line end: LF, or CR LF in either form.
  static size_t TextSize(const InputLine& line) {
    return WithoutInputLineEnd(line.bytes, line.length);
  }

  // Decodes the line where it lies, its line end left out.
  void Parse(const InputLine& line) {
    std::string error;
    if (!ParseRecordInPlace(form_, line.bytes, TextSize(line), line.own, &dumped_, &error))
      Refuse(line, std::string("not a line of ") +
                       (form_ == DumpForm::kPlain ? "dump" : "dump --json") + ": " + error +
                       GuessedFormatHint(line));
    Check(line, "key", WhyNotStorableText(dumped_.key));
    if (!dumped_.wide) {
      Check(line, "value", WhyNotStorableText(dumped_.value));
      return;
    }
    Check(line, "text", WhyNotStorableWideText(dumped_.text));
    // The writer would store a line break as a space.
    if (dumped_.text.find_first_of("\r\n") != std::string::npos)
      Refuse(line, "text: holds a line break, which the wide-text writer stores as a space");
    Utf8Decoding decoded = DecodeUtf8(dumped_.text);
    if (!decoded.valid()) Refuse(line, "text: not valid UTF-8");
    codePoints_ = std::move(decoded.codePoints);
  }

  void CountKnownKey(const InputLine& line) {
    if (known_.empty() || !known_.Holds(dumped_.key)) return;
    if (refuseKnown_)
      Refuse(line, "key: is in " + Escaped(target_) +
                       " already, where readers keep finding its first value");
    ++knownKeys_;
  }

  void Write(const InputLine& line) {
    // Moved: a long record is then held once, beside its line.
    if (!dumped_.wide) return out_.Write(std::move(dumped_.key), std::move(dumped_.value));
    WideBlob blob(dumped_.header, codePoints_);
    if (blob.count() == 0) Refuse(line, "text: too long for a wide-text value");
    out_.WriteWide(dumped_.key, blob);
  }

  // The form was guessed from the first line.
  std::string GuessedFormatHint(const InputLine& line) const {
    if (format_ != LoadFormat::kAuto || line.number != 1) return {};
    if (form_ == DumpForm::kPlain) return " (read as plain, since it holds a TAB)";
    return " (read as dump --json, since it holds no TAB)";
  }

  void Check(const InputLine& line, const char* part, const std::string& why) {
    if (!why.empty()) Refuse(line, std::string(part) + ": " + why);
  }

  const RawInput& input_;
  LoadFormat format_;
  IndexAppender& out_;
  const std::string& target_;
  const KeysInFile& known_;
  bool refuseKnown_;
  uint64_t knownKeys_ = 0;
  DumpForm form_ = DumpForm::kPlain;
  DumpedRecord dumped_;
  std::u32string codePoints_;
};

uint64_t SizeOf(int descriptor, const std::string& path) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    const int errnoOfFstat = errno;
    FailIo(path, "cannot look at the records read in", errnoOfFstat);
  }
  return static_cast<uint64_t>(info.st_size);
}

// Not an error: the records went in, but get finds the earlier ones.
void ReportKnownKeys(const std::string& file, uint64_t count) {
  if (count == 0 || !NoticesWanted()) return;
  ReportNote(Escaped(file) + ": " + std::to_string(count) +
             (count == 1 ? " loaded key was" : " loaded keys were") +
             " in it already; readers keep finding the first values (--no-duplicates refuses "
             "them)");
}

}  // namespace

int RunLoad(const LoadOptions& options) {
  // Refused at once, not after reading all of the input.
  FileIdentity existing;
  const bool exists = RequireWritableFile(options.file, &existing);
  const KeysInFile known = exists ? KeysInFile::Of(options.file) : KeysInFile();
  RemoveStaleSideFiles(FolderOf(options.file));
  SideFile staging(options.file, exists ? 0600 : ModeForNewFile());
  StagedRecords staged{staging.descriptor(), 0, 0};
  uint64_t knownKeys = 0;
  {
    RawInput input(options.input, true);
    // Only a file that becomes FILE itself must reach the disk.
    IndexAppender writer(staging.descriptor(), options.sync && !exists, options.file);
    InputRecords records(input, options.format, writer, options.file, known, options.noDuplicates);
    staged.records = records.WriteAll();
    knownKeys = records.known();
    writer.Finish();
  }
  if (!exists && staging.TakeFreeName(options.file)) {
    if (options.sync) staging.SyncFolder();
    return kExitSuccess;
  }
  // FILE is there, or was made meanwhile.
  staged.bytes = SizeOf(staging.descriptor(), staging.path());
  AppendStagedRecords(staged, options.file, options.sync);
  ReportKnownKeys(options.file, knownKeys);
  return kExitSuccess;
}

}  // namespace tqcli
