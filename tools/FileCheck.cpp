#include "FileCheck.h"

#include <algorithm>

#include "Escaping.h"
#include "KeyTable.h"
#include "RecordRescue.h"

namespace tqcli {

// Where the lookup of one key stands, and the key's first record.
struct FileCheck::KeyState {
  uint64_t found = 0;        // the key line of the record that the lookup returns
  uint64_t firstRecord = 0;  // the key line of the first record with this key
};

// A record that the walk or the lookup of its key does not return.
struct FileCheck::RecordSeen {
  uint64_t keyLine;
  size_t key;  // its number in keys_
  bool walked;
  uint64_t firstRecord;  // an earlier record with the same key; 0 when none
  size_t problem;
};

// Counts the records that recover would keep behind the end of reading.
class FileCheck::Behind {
 public:
  Behind()
      : rescue_([this](std::string_view, std::string_view) { ++records_; },
                [](const PassedOver&) {}) {}
  void Add(const RawLine& line) { rescue_.Add(line); }
  uint64_t Finish() {
    rescue_.Finish();
    return records_;
  }

 private:
  uint64_t records_ = 0;
  RecordRescue rescue_;
};

namespace {

std::string Quoted(const std::string& key) { return "\"" + Escaped(key) + "\""; }

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

FileCheck::FileCheck() : keys_(std::make_unique<KeyTable<KeyState>>()) {}
FileCheck::~FileCheck() = default;

void FileCheck::Add(const RawLine& line) { AddLines(&line, 1); }

// The lines' key lookups are started first: a file of many distinct keys
// makes a table larger than the caches, and every key lands somewhere else
// in it.
void FileCheck::AddLines(const RawLine* lines, size_t count) {
  LineReading readings[kMostLinesAtOnce];
  uint64_t hashes[kMostLinesAtOnce];
  for (size_t done = 0; done < count; done += kMostLinesAtOnce) {
    const size_t batch = std::min(count - done, kMostLinesAtOnce);
    for (size_t i = 0; i < batch; ++i) {
      readings[i] = ReadingOf(lines[done + i].bytes);
      if (readings[i].kind != LineKind::kKey) continue;
      hashes[i] = keys_->Hash(readings[i].payload);
      keys_->Prefetch(hashes[i]);
    }
    for (size_t i = 0; i < batch; ++i) AddLine(lines[done + i], readings[i], hashes[i]);
  }
}

void FileCheck::AddLine(const RawLine& line, const LineReading& reading, uint64_t hash) {
  ++report_.lines;
  if (readingEnded_) {
    behind_->Add(line);
    return;
  }
  if (reading.kind == LineKind::kEndsReading) return EndReading(line, "zero-line");
  if (line.tooLong) return EndReading(line, "too-long");

  switch (reading.kind) {
    case LineKind::kKey:
      TakeKeyLine(reading, hash);
      break;
    case LineKind::kValue:
      TakeValueLine(line);
      break;
    default:
      if (previousIsKey_) KeyWithoutValue();
      Report("neither", line.number, line.offset,
             reading.payload.empty() ? "empty line: neither a key line nor a value line"
                                     : "neither a key line (\"-\") nor a value line (\"+\")");
      previousIsKey_ = false;
      walkAwaitsValue_ = false;
  }
  if (reading.zeroAt != std::string_view::npos) {
    const uint64_t dropped = line.length - reading.zeroAt - (line.endsWithLineFeed ? 1 : 0);
    Report("zero-in-line", line.number, line.offset,
           "a zero byte at offset " + std::to_string(line.offset + reading.zeroAt) +
               " ends the line's text early (" + Counted(dropped, "byte") +
               " from it to the line's end are dropped)");
  }
  previousLine_ = line.number;
  previousOffset_ = line.offset;
  lastLineTorn_ = !line.endsWithLineFeed;
  lastLineNumber_ = line.number;
  lastLineOffset_ = line.offset;
}

void FileCheck::TakeKeyLine(const LineReading& reading, uint64_t hash) {
  if (previousIsKey_) KeyWithoutValue();
  const size_t number = keys_->FindOrAdd(reading.payload, hash);
  const KeyState& key = keys_->Value(number);
  // The lookup of a key drops the line after a key line of that key which it
  // took, so a key line of the same key right after is not taken; any other
  // key line of its key is, until the lookup has found its record.
  const bool droppedByLookup = previousIsKey_ && previousTakenByLookup_ && previousKey_ == number;
  previousTakenByLookup_ = key.found == 0 && !droppedByLookup;
  // The walk drops a key line that follows the key line it took.
  walkAwaitsValue_ = !walkAwaitsValue_;
  previousIsKey_ = true;
  previousKey_ = number;
}

void FileCheck::TakeValueLine(const RawLine& line) {
  if (previousIsKey_)
    TakeRecord();
  else
    Report("value-without-key", line.number, line.offset,
           "value line without a key line before it");
  previousIsKey_ = false;
  walkAwaitsValue_ = false;
}

void FileCheck::TakeRecord() {
  KeyState& key = keys_->Value(previousKey_);
  const uint64_t keyLine = previousLine_;
  if (key.found == 0 && previousTakenByLookup_) key.found = keyLine;
  const bool walked = walkAwaitsValue_;
  if (walked) ++report_.records;
  const uint64_t firstRecord = key.firstRecord;
  if (firstRecord == 0) key.firstRecord = keyLine;
  const bool found = key.found == keyLine;
  if (walked && found) return;

  const char* kind = walked && firstRecord != 0 ? "duplicate-key"
                     : walked                   ? "walk-only"
                     : found                    ? "find-only"
                                                : "hidden-record";
  unusualRecords_.push_back(
      RecordSeen{keyLine, previousKey_, walked, firstRecord, report_.problems.size()});
  Problem problem;
  problem.kind = kind;
  problem.line = keyLine;
  problem.offset = previousOffset_;
  problem.key = std::string(keys_->Key(previousKey_));
  report_.problems.push_back(std::move(problem));
}

void FileCheck::KeyWithoutValue() {
  Problem problem;
  problem.kind = "key-without-value";
  problem.line = previousLine_;
  problem.offset = previousOffset_;
  problem.key = std::string(keys_->Key(previousKey_));
  problem.message = "key line " + Quoted(*problem.key) + " is not followed by a value line";
  report_.problems.push_back(std::move(problem));
}

void FileCheck::EndReading(const RawLine& line, const char* kind) {
  if (previousIsKey_) KeyWithoutValue();
  previousIsKey_ = false;
  readingEnded_ = true;
  lastLineTorn_ = false;
  behind_ = std::make_unique<Behind>();
  behind_->Add(line);
  endProblem_ = report_.problems.size();
  endLength_ = line.length;
  Report(kind, line.number, line.offset, "");
}

void FileCheck::Report(const char* kind, uint64_t line, uint64_t offset, std::string message) {
  Problem problem;
  problem.kind = kind;
  problem.line = line;
  problem.offset = offset;
  problem.message = std::move(message);
  report_.problems.push_back(std::move(problem));
}

std::string FileCheck::DescribeRecord(const RecordSeen& record) const {
  const KeyState& key = keys_->Value(record.key);
  std::string text = "record " + Quoted(std::string(keys_->Key(record.key)));
  if (record.firstRecord != 0)
    text += " repeats the key of the record at line " + std::to_string(record.firstRecord);
  text += record.walked ? ": dump shows it"
                        : ": dump does not show it (it drops the key line with the key line "
                          "before it)";
  if (key.found == record.keyLine)
    text += ", get finds it";
  else if (key.found != 0)
    text += ", get finds the record at line " + std::to_string(key.found) + " instead";
  else
    text += ", get finds no record with this key";
  return text;
}

CheckReport FileCheck::Finish(uint64_t bytes) {
  report_.bytes = bytes;
  if (readingEnded_) {
    Problem& end = report_.problems[endProblem_];
    const uint64_t records = behind_->Finish();
    end.bytesBehind = bytes - end.offset;
    end.recordsBehind = records;
    const std::string behind = Counted(*end.bytesBehind, "byte") + " from here on, with " +
                               Counted(records, "whole record") + ", are not read" +
                               (records == 0   ? ""
                                : records == 1 ? " (recover keeps it)"
                                               : " (recover keeps them)");
    if (std::string(end.kind) == "zero-line")
      end.message =
          "the line begins with a zero byte, which ends reading for every reader: " + behind;
    else
      end.message = "the line's " + std::to_string(endLength_) +
                    " bytes are more than the readers can hold, so reading fails here: " + behind;
  } else {
    if (previousIsKey_) KeyWithoutValue();
    if (lastLineTorn_)
      Report("torn-line", lastLineNumber_, lastLineOffset_,
             "the last line has no line feed (a write cut short?)");
  }
  for (const RecordSeen& record : unusualRecords_) {
    Problem& problem = report_.problems[record.problem];
    problem.message = DescribeRecord(record);
    const uint64_t found = keys_->Value(record.key).found;
    if (found != 0 && found != record.keyLine) problem.otherLine = found;
  }
  std::stable_sort(report_.problems.begin(), report_.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return std::move(report_);
}

}  // namespace tqcli
