#include "check/FileCheck.h"

#include <algorithm>

#include "check/RecordRescue.h"
#include "output/Escaping.h"
#include "output/Progress.h"

namespace tqcli {

// Counts the records that recover would keep behind the end of reading.
class FileCheck::Behind {
 public:
  Behind()
      : rescue_([this](std::string_view, std::string_view) { ++records_; },
                [](const PassedOver&) {}) {}
  void Add(const RawLine& line) {
    if (line.held)
      rescue_.Add(line);
    else
      rescue_.AddUnheld(line);
  }
  uint64_t Finish() {
    rescue_.Finish();
    return records_;
  }

 private:
  uint64_t records_ = 0;
  RecordRescue rescue_;
};

namespace {

// A line passed over unheld has only its first bytes: its zero byte and the
// emptiness of its text come from what the reader saw of the rest.
void TakeWholeLineInto(const RawLine& line, LineReading* reading) {
  if (line.held || line.tooLong) return;
  reading->zeroAt =
      line.firstZero == UINT64_MAX ? std::string_view::npos : static_cast<size_t>(line.firstZero);
  if (reading->kind == LineKind::kNeither) reading->payload = line.textEmpty ? "" : line.bytes;
}

std::string Quoted(std::string_view key) { return "\"" + Escaped(key) + "\""; }

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

FileCheck::FileCheck(int descriptor, const std::string& name, ProblemSink sink,
                     uint64_t mostProblems)
    : store_(KeyStore::For(descriptor, name)),
      keys_(store_.get(), RegularFileSize(descriptor),
            KeyIndex::SampleKeyLines(descriptor, RegularFileSize(descriptor))),
      longKey_(store_.get()),
      sink_(std::move(sink)),
      mostProblems_(mostProblems) {}
FileCheck::~FileCheck() = default;

void FileCheck::Add(const RawLine& line) { AddLines(&line, 1); }

// The lines' key lookups are started first: a file of many distinct keys
// makes an index larger than the caches, and every key lands somewhere else
// in it.
void FileCheck::AddLines(const RawLine* lines, size_t count) {
  LineReading readings[kMostLinesAtOnce];
  KeyText keys[kMostLinesAtOnce];
  uint64_t fingerprints[kMostLinesAtOnce];
  for (size_t done = 0; done < count && !report_.stopped; done += kMostLinesAtOnce) {
    const size_t batch = std::min(count - done, kMostLinesAtOnce);
    for (size_t i = 0; i < batch; ++i) {
      const RawLine& line = lines[done + i];
      readings[i] = ReadingOf(line.bytes);
      TakeWholeLineInto(line, &readings[i]);
      if (readings[i].kind != LineKind::kKey || readingEnded_) continue;
      if (line.held) {
        keys[i] = KeyText::Held(readings[i].payload);
        fingerprints[i] = KeyIndex::Fingerprint(readings[i].payload);
      } else {
        keys[i] = longKey_.key();
        fingerprints[i] = longKey_.fingerprint();
      }
      keys_.Prefetch(fingerprints[i]);
    }
    for (size_t i = 0; i < batch && !report_.stopped; ++i)
      AddLine(lines[done + i], readings[i], keys[i], fingerprints[i]);
  }
  KeepPreviousKey();
}

// The previous key line's key is taken where it lies among the lines, and
// copied only once they are gone.
void FileCheck::KeepPreviousKey() {
  if (previousHeldKey_.data() == previousKey_.data()) return;
  previousKey_.assign(previousHeldKey_);
  previousHeldKey_ = previousKey_;
}

void FileCheck::AddLine(const RawLine& line, const LineReading& reading, const KeyText& key,
                        uint64_t fingerprint) {
  ++report_.lines;
  checkedBytes_ = line.offset + line.length;
  keys_.NoteBytesSeen(checkedBytes_);
  store_->NoteLine(line);
  if (readingEnded_) {
    behind_->Add(line);
    return;
  }
  if (reading.kind == LineKind::kEndsReading) return EndReading(line, "zero-line");
  if (line.tooLong) return EndReading(line, "too-long");

  if (reading.kind == LineKind::kKey)
    TakeKeyLine(key, fingerprint);
  else if (reading.kind == LineKind::kValue)
    TakeValueLine(line);
  else
    TakeOther(line, reading);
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

// An empty line is what a writer leaves when it ends a record that another
// cut short: every reader passes over it.
void FileCheck::TakeOther(const RawLine& line, const LineReading& reading) {
  if (previousIsKey_) KeyWithoutValue();
  if (reading.payload.empty()) {
    Problem note;
    note.kind = "empty-line";
    note.note = true;
    note.line = line.number;
    note.offset = line.offset;
    note.message = "empty line, which every reader passes over";
    Emit(note);
  } else {
    Report("neither", line.number, line.offset,
           "neither a key line (\"-\") nor a value line (\"+\")");
  }
  previousIsKey_ = false;
  walkAwaitsValue_ = false;
}

void FileCheck::TakeKeyLine(const KeyText& key, uint64_t fingerprint) {
  if (previousIsKey_) KeyWithoutValue();
  const KeyIndex::Entry entry = keys_.Find(key, fingerprint);
  const bool notFoundYet = entry.lookup == Lookup::kNone || entry.lookup == Lookup::kNotFound;
  // The lookup of a key drops the line after a key line of that key which it
  // took, so a key line of the same key right after is not taken; any other
  // key line of its key is, until the lookup has found its record.
  const bool droppedByLookup = previousIsKey_ && previousTakenByLookup_ &&
                               previousFingerprint_ == fingerprint &&
                               store_->Same(PreviousKey(), key);
  previousTakenByLookup_ = notFoundYet && !droppedByLookup;
  // The walk drops a key line that follows the key line it took.
  walkAwaitsValue_ = !walkAwaitsValue_;
  previousIsKey_ = true;
  if (key.IsHeld()) {
    previousHeldKey_ = key.held;
    previousLongKey_ = KeyText();
  } else {
    previousHeldKey_ = {};
    previousLongKey_ = key;
  }
  previousFingerprint_ = fingerprint;
  previousEntry_ = entry;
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
  const KeyIndex::Entry& key = previousEntry_;
  const bool walked = walkAwaitsValue_;
  if (walked) ++report_.records;
  const bool foundHere = previousTakenByLookup_;
  if (key.lookup == Lookup::kNone) {
    const uint64_t place = store_->Keep(previousLine_, previousOffset_, PreviousKey());
    keys_.Set(key, previousFingerprint_, foundHere ? Lookup::kFoundFirst : Lookup::kNotFound,
              place);
  } else if (foundHere) {
    keys_.FoundLine(key.place) = previousLine_;
    keys_.Set(key, previousFingerprint_, Lookup::kFoundLater, key.place);
  }
  if (walked && foundHere) return;

  const bool first = key.lookup == Lookup::kNone;
  Problem problem;
  problem.kind = walked && !first ? "duplicate-key"
                 : walked         ? "walk-only"
                 : foundHere      ? "find-only"
                                  : "hidden-record";
  // A repeated key is the format's own: get finds the earlier record.
  problem.note = walked && !first && !foundHere && key.lookup != Lookup::kNotFound;
  problem.line = previousLine_;
  problem.offset = previousOffset_;
  const std::string what = DescribeRecord(walked, foundHere, &problem);
  NamePreviousKey(&problem, "record ", what);
  Emit(problem);
}

// What the readers make of the record just taken (after its key), as far
// as the lines read so far tell: a lookup that has not found a record of the key yet may
// still find a later one.
std::string FileCheck::DescribeRecord(bool walked, bool foundHere, Problem* problem) {
  const KeyIndex::Entry& key = previousEntry_;
  std::string text;
  if (key.lookup != Lookup::kNone)
    text += " repeats the key of the record at line " + std::to_string(store_->LineOf(key.place));
  text += walked ? ": dump shows it"
                 : ": dump does not show it (it drops the key line with the key line before it)";
  if (foundHere) return text + ", get finds it";
  if (key.lookup == Lookup::kFoundFirst) problem->otherLine = store_->LineOf(key.place);
  if (key.lookup == Lookup::kFoundLater) problem->otherLine = keys_.FoundLine(key.place);
  if (problem->otherLine)
    return text + ", get finds the record at line " + std::to_string(*problem->otherLine) +
           " instead";
  return text + ", get does not find it";
}

KeyText FileCheck::PreviousKey() const {
  return previousLongKey_.IsHeld() ? KeyText::Held(previousHeldKey_) : previousLongKey_;
}

// The message is `before`, the quoted key and `after`. A key too long to
// hold is left to be read again as the problem is written.
void FileCheck::NamePreviousKey(Problem* problem, const std::string& before,
                                const std::string& after) {
  const KeyText key = PreviousKey();
  if (key.IsHeld()) {
    problem->key = std::string(previousHeldKey_);
    problem->message = before + Quoted(previousHeldKey_) + after;
    return;
  }
  problem->longKey = key;
  problem->keys = store_.get();
  problem->keyAt = before.size() + 1;
  problem->message = before + Quoted("") + after;
}

std::string KeyOf(const Problem& problem) {
  if (!problem.longKey) return problem.key.value_or("");
  return problem.keys->Bytes(*problem.longKey);
}

std::string MessageOf(const Problem& problem) {
  if (!problem.longKey) return problem.message;
  return problem.message.substr(0, problem.keyAt) + Escaped(KeyOf(problem)) +
         problem.message.substr(problem.keyAt);
}

void FileCheck::KeyWithoutValue() {
  Problem problem;
  problem.kind = "key-without-value";
  problem.line = previousLine_;
  problem.offset = previousOffset_;
  NamePreviousKey(&problem, "key line ", " is not followed by a value line");
  Emit(problem);
}

void FileCheck::EndReading(const RawLine& line, const char* kind) {
  if (previousIsKey_) KeyWithoutValue();
  previousIsKey_ = false;
  readingEnded_ = true;
  lastLineTorn_ = false;
  behind_ = std::make_unique<Behind>();
  behind_->Add(line);
  end_.kind = kind;
  end_.line = line.number;
  end_.offset = line.offset;
  endLength_ = line.length;
}

void FileCheck::Report(const char* kind, uint64_t line, uint64_t offset, std::string message) {
  Problem problem;
  problem.kind = kind;
  problem.line = line;
  problem.offset = offset;
  problem.message = std::move(message);
  Emit(problem);
}

void FileCheck::Emit(const Problem& problem) {
  if (report_.stopped) return;
  ++(problem.note ? report_.notes : report_.problems);
  sink_(problem);
  if (report_.problems >= mostProblems_) report_.stopped = true;
}

CheckReport FileCheck::Finish(uint64_t bytes) {
  report_.bytes = report_.stopped ? checkedBytes_ : bytes;
  if (report_.stopped) return report_;
  if (readingEnded_) {
    const uint64_t records = behind_->Finish();
    end_.bytesBehind = bytes - end_.offset;
    end_.recordsBehind = records;
    const std::string behind = Counted(*end_.bytesBehind, "byte") + " from here on, with " +
                               Counted(records, "whole record") + ", are not read" +
                               (records == 0   ? ""
                                : records == 1 ? " (recover keeps it)"
                                               : " (recover keeps them)");
    if (std::string(end_.kind) == "zero-line")
      end_.message =
          "the line begins with a zero byte, which ends reading for every reader: " + behind;
    else
      end_.message = "the line's " + std::to_string(endLength_) +
                     " bytes are more than the readers can hold, so reading fails here: " + behind;
    Emit(end_);
  } else {
    if (previousIsKey_) KeyWithoutValue();
    if (lastLineTorn_)
      Report("torn-line", lastLineNumber_, lastLineOffset_,
             "the last line has no line feed (a write cut short?)");
  }
  report_.stopped = false;  // nothing was left unread
  return report_;
}

}  // namespace tqcli
