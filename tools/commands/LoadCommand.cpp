// tqindex load FILE [INPUT|-] [--format auto|plain|json] [--no-sync] [--no-duplicates]
//
// The input is read and checked a line at a time. A new FILE is written
// through the library's writer into a file beside it, renamed into place
// once every line has passed. To an existing FILE the input is read twice:
// checked whole first, then its records appended straight through the
// library's writer, so that nothing is appended unless all of it can be and
// no copy of it is made beside FILE. Input from a pipe is copied into a
// temporary file for its second reading. Memory holds one record at a time,
// whatever the input's size, and a long one once: it is decoded where it
// was read and handed on to the writer (see LoadInput.h).
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "commands/Commands.h"
#include "files/Durability.h"
#include "files/FileKind.h"
#include "files/IndexFile.h"
#include "files/Interruption.h"
#include "files/KeysInFile.h"
#include "files/LibraryLog.h"
#include "files/RecordRules.h"
#include "files/SideFile.h"
#include "files/TemporaryFile.h"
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

std::string Records(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

[[noreturn]] void FailInterrupted(const std::string& message) {
  throw ToolError(kExitInterrupted, message);
}

// What becomes of each record that passed is a sink's: Take and TakeWide
// get the input line of the record, the bytes it takes in FILE and its key
// and value. A type of its own for each, so that the calls inline.

// Only checks.
struct Checking {
  void Take(const InputLine& /*line*/, uint64_t /*bytes*/, std::string&& /*key*/,
            std::string&& /*value*/) {}
  void TakeWide(const InputLine& /*line*/, uint64_t /*bytes*/, const std::string& /*key*/,
                WideBlob& /*blob*/) {}
};

// Hands each record to the library's writer.
class Writing {
 public:
  explicit Writing(IndexAppender& out) : out_(out) {}
  void Take(const InputLine& /*line*/, uint64_t /*bytes*/, std::string&& key, std::string&& value) {
    // Moved: a long record is then held once, beside its line.
    out_.Write(std::move(key), std::move(value));
  }
  void TakeWide(const InputLine& /*line*/, uint64_t /*bytes*/, const std::string& key,
                WideBlob& blob) {
    out_.WriteWide(key, blob);
  }

 private:
  IndexAppender& out_;
};

// The records read and the bytes they take in FILE.
struct Tally {
  uint64_t records = 0;
  uint64_t bytes = 0;
};

// Reads the input's lines, checks each, and hands its record on.
class InputRecords {
 public:
  // `known`: the keys in FILE before the load; `refuseKnown`: a record of
  // one of them is a bad line. `target`: FILE.
  InputRecords(const RawInput& input, LoadFormat format, const std::string& target,
               const KeysInFile& known, bool refuseKnown)
      : input_(input), format_(format), target_(target), known_(known), refuseKnown_(refuseKnown) {}

  // How many records read so far have a key that was in FILE before.
  uint64_t known() const { return knownKeys_; }

  // Every line, or those up to a request to stop (Interruption), each
  // record handed to `sink`. `progress` is told of the bytes read after
  // `done`.
  template <typename Sink>
  Tally Read(LoadInput& lines, Sink& sink, Progress& progress, uint64_t done = 0) {
    InputLine line;
    Tally tally;
    while (!Interruption::Asked() && lines.Next(&line)) {
      // A read broken off by the request ends the input early.
      if (Interruption::Asked()) break;
      progress.Update(done + lines.bytesRead());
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
      tally.bytes += Hand(line, sink);
      ++tally.records;
    }
    return tally;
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

  // The bytes that the record takes in FILE.
  template <typename Sink>
  uint64_t Hand(const InputLine& line, Sink& sink) {
    if (!dumped_.wide) {
      const uint64_t bytes = dumped_.key.size() + dumped_.value.size() + kRecordFramingBytes;
      sink.Take(line, bytes, std::move(dumped_.key), std::move(dumped_.value));
      return bytes;
    }
    WideBlob blob(dumped_.header, codePoints_);
    if (blob.count() == 0) Refuse(line, "text: too long for a wide-text value");
    const uint64_t bytes = dumped_.key.size() + blob.storedBytes() + kRecordFramingBytes;
    sink.TakeWide(line, bytes, dumped_.key, blob);
    return bytes;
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
  const std::string& target_;
  const KeysInFile& known_;
  bool refuseKnown_;
  uint64_t knownKeys_ = 0;
  DumpForm form_ = DumpForm::kPlain;
  DumpedRecord dumped_;
  std::u32string codePoints_;
};

// The second reading's records, appended to FILE in pieces, each handed to
// the system whole: what an interrupted or failed append leaves is known to
// the record.
class Appending {
 public:
  Appending(IndexAppender& out, std::string target, uint64_t checked)
      : out_(out), target_(std::move(target)), checked_(checked) {
    pieceStart_ = out_.Size();
    ends_.reserve(kPieceRecords);
  }

  void Take(const InputLine& line, uint64_t bytes, std::string&& key, std::string&& value) {
    Note(line, bytes, key);
    out_.Write(std::move(key), std::move(value));
    EndOfRecord();
  }
  void TakeWide(const InputLine& line, uint64_t bytes, const std::string& key, WideBlob& blob) {
    Note(line, bytes, key);
    out_.WriteWide(key, blob);
    EndOfRecord();
  }

  // After a request to stop: the records taken go out, and the message says
  // how far the append came.
  [[noreturn]] void Interrupted(const std::string& inputName) {
    out_.Finish();
    const uint64_t appended = before_ + ends_.size();
    if (appended == 0) FailInterrupted(Escaped(target_) + ": interrupted; nothing was appended");
    FailInterrupted(Escaped(target_) + ": interrupted: " + std::to_string(appended) + " of " +
                    Records(checked_) + " went in, the last from line " +
                    std::to_string(lastLine_) + " of " + Escaped(inputName) + " (key " + lastKey_ +
                    "); the lines after it were not appended");
  }

  // `failure` ended the append part way: the records of the piece in hand
  // are handed over where they can be, and the message says how many of
  // them the file took.
  [[noreturn]] void Failed(const ToolError& failure) {
    try {
      out_.HandOver();
    } catch (const ToolError&) {
    }
    const std::optional<uint64_t> size = out_.Size();
    uint64_t whole = 0;
    bool cut = false;
    if (size && pieceStart_ && *size >= *pieceStart_) {
      const uint64_t grown = *size - *pieceStart_;
      while (whole < ends_.size() && ends_[whole] <= grown) ++whole;
      cut = grown > (whole == 0 ? 0 : ends_[whole - 1]);
    }
    const std::string status =
        (failure.status() == kExitUsage ? "; the input changed after it was checked" : "") +
        std::string("; ") + std::to_string(before_ + whole) + " of " + Records(checked_) +
        " went in" +
        (cut ? ", and one more was cut short, which the next append to the file ends" : "");
    throw ToolError(kExitIoFailure, failure.what() + status);
  }

 private:
  // Records are handed over when a piece holds this many, or these bytes.
  static constexpr size_t kPieceRecords = 65536;
  static constexpr uint64_t kPieceBytes = uint64_t{4} << 20;
  // The longest key that the message of an interrupted append shows whole.
  static constexpr size_t kShownKeyBytes = 200;

  void Note(const InputLine& line, uint64_t bytes, const std::string& key) {
    pieceBytes_ += bytes;
    ends_.push_back(pieceBytes_);
    lastLine_ = line.number;
    lastKey_.clear();
    AppendEscaped(std::string_view(key).substr(0, kShownKeyBytes), &lastKey_);
    if (key.size() > kShownKeyBytes) lastKey_ += "... of " + std::to_string(key.size()) + " bytes";
  }

  void EndOfRecord() {
    if (ends_.size() < kPieceRecords && pieceBytes_ < kPieceBytes) return;
    out_.HandOver();
    before_ += ends_.size();
    ends_.clear();
    pieceBytes_ = 0;
    pieceStart_ = out_.Size();
  }

  IndexAppender& out_;
  std::string target_;
  uint64_t checked_;
  uint64_t before_ = 0;  // records of the pieces handed over
  // The end of each record of the piece in hand, from the piece's start.
  std::vector<uint64_t> ends_;
  uint64_t pieceBytes_ = 0;
  std::optional<uint64_t> pieceStart_;  // FILE's size when the piece began
  uint64_t lastLine_ = 0;
  std::string lastKey_;  // escaped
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

// Size and modification time, which change when a regular file is written.
struct Version {
  off_t size = 0;
  struct timespec modified {};
  bool operator==(const Version& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<Version> RegularFileVersion(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return Version{info.st_size, info.st_mtim};
}

// A new FILE: written beside it, renamed into place.
int LoadNewFile(const LoadOptions& options, const RawInput& input) {
  SideFile staging(options.file, ModeForNewFile());
  const Interruption interruption;
  StagedRecords staged{staging.descriptor(), 0, 0};
  {
    LoadInput lines(input.descriptor(), input.name(), false);
    Progress progress("load", RegularFileSize(input.descriptor()));
    // Only a file that becomes FILE itself must reach the disk.
    IndexAppender writer(staging.descriptor(), options.sync, options.file);
    Writing sink(writer);
    const KeysInFile none;
    staged.records = InputRecords(input, options.format, options.file, none, false)
                         .Read(lines, sink, progress)
                         .records;
    if (Interruption::Asked())
      FailInterrupted(Escaped(options.file) + ": interrupted; the file was not made");
    writer.Finish();
  }
  if (staging.TakeFreeName(options.file)) {
    if (options.sync) staging.SyncFolder();
    return kExitSuccess;
  }
  // FILE was made meanwhile.
  staged.bytes = SizeOf(staging.descriptor(), staging.path());
  AppendStagedRecords(staged, options.file, options.sync);
  return kExitSuccess;
}

// An existing FILE: the input checked whole, then appended.
int AppendToFile(const LoadOptions& options, const RawInput& input, const KeysInFile& known) {
  const Interruption interruption;
  InputRecords records(input, options.format, options.file, known, options.noDuplicates);
  const uint64_t size = RegularFileSize(input.descriptor());
  Progress progress("load", 2 * size);
  const std::optional<Version> version = RegularFileVersion(input.descriptor());
  LoadInput checking(input.descriptor(), input.name(), true);
  Checking onlyChecked;
  const Tally checked = records.Read(checking, onlyChecked, progress);
  const uint64_t knownKeys = records.known();
  if (Interruption::Asked())
    FailInterrupted(Escaped(options.file) + ": interrupted while " + Escaped(input.name()) +
                    " was checked; nothing was appended");
  int again = -1;
  const std::unique_ptr<TemporaryFile> copy = checking.Rewind(&again);
  if (version && !(RegularFileVersion(input.descriptor()) == version))
    FailIoBecause(input.name(), "cannot append its records",
                  "it changed while it was checked; nothing was appended");
  RequireRoomToAppend(options.file, checked.records, checked.bytes);
  LoadInput appending(again, input.name(), false);
  IndexAppender out(options.file, options.sync);
  Appending sink(out, options.file, checked.records);
  Tally appended;
  try {
    appended = records.Read(appending, sink, progress, checking.bytesRead());
    if (Interruption::Asked()) sink.Interrupted(input.name());
    if (appended.records != checked.records || appended.bytes != checked.bytes)
      FailIoBecause(input.name(), "cannot append all of its records",
                    "it changed after it was checked");
    out.Finish();
  } catch (const ToolError& error) {
    if (error.status() == kExitInterrupted) throw;
    sink.Failed(error);
  }
  ReportKnownKeys(options.file, knownKeys);
  return kExitSuccess;
}

}  // namespace

int RunLoad(const LoadOptions& options) {
  // Refused at once, not after reading all of the input.
  FileIdentity existing;
  const bool exists = RequireWritableFile(options.file, &existing);
  const KeysInFile known = exists ? KeysInFile::Of(options.file) : KeysInFile();
  RemoveStaleSideFiles(FolderOf(options.file));
  const RawInput input(options.input, true);
  return exists ? AppendToFile(options, input, known) : LoadNewFile(options, input);
}

}  // namespace tqcli
