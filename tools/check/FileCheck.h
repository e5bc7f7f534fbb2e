// check: what the library's readers make of a file, line by line, and every
// place where that differs from what its writer would have left.
//
// The walk (dump) and the lookup (get) are followed side by side, with their
// own rules for a key line without its value line: the walk drops the line
// after it whatever it is, the lookup of that key drops it too but other
// lookups pass over the key line alone. So each record (a key line directly
// followed by a value line) is seen by the walk, by the lookup of its key,
// by both or by neither. Reading ends for every reader at a line that begins
// with a zero byte, and fails at a line too long to hold; what lies behind
// is counted as recover would keep it.
//
// What is found is handed on at once, in file order. Problems are bytes
// that a reader loses or misreads; notes are shapes that the writers
// themselves leave and every reader takes as meant: an empty line (from a
// writer that ended another's record) and a repeated key whose earlier
// record get finds.
#ifndef TQINDEX_TOOLS_FILECHECK_H
#define TQINDEX_TOOLS_FILECHECK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "check/KeyIndex.h"
#include "input/LineReading.h"
#include "input/LineSource.h"

namespace tqcli {

struct Problem {
  const char* kind;
  bool note = false;
  uint64_t line = 0;
  uint64_t offset = 0;
  std::string message;  // keys in it escaped for plain output
  std::optional<std::string> key;
  // A key too long to hold, in place of `key`: read again from `keys` in
  // pieces as the problem is written, its escaped bytes going between the
  // quotes at `keyAt` in `message`.
  std::optional<KeyText> longKey;
  size_t keyAt = 0;
  KeyStore* keys = nullptr;
  std::optional<uint64_t> otherLine;  // the line of the record that get finds
  std::optional<uint64_t> bytesBehind;
  std::optional<uint64_t> recordsBehind;
};

// The problem's key and message whole, a long key read again: for a
// problem that is not written.
std::string KeyOf(const Problem& problem);
std::string MessageOf(const Problem& problem);

struct CheckReport {
  uint64_t lines = 0;
  uint64_t records = 0;  // as the walk (dump) yields them
  uint64_t bytes = 0;    // read, or looked at when stopped
  uint64_t problems = 0;
  uint64_t notes = 0;
  bool stopped = false;  // at the most problems asked for, before the end
};

class FileCheck {
 public:
  using ProblemSink = std::function<void(const Problem&)>;

  // Checks the lines read from `descriptor` from its current offset on,
  // which it reads again for keys; `name` for messages. After
  // `mostProblems` problems the rest of the file is not looked at.
  FileCheck(int descriptor, const std::string& name, ProblemSink sink,
            uint64_t mostProblems = UINT64_MAX);
  ~FileCheck();
  FileCheck(const FileCheck&) = delete;
  FileCheck& operator=(const FileCheck&) = delete;

  void Add(const RawLine& line);
  // Faster than one line at a time.
  void AddLines(const RawLine* lines, size_t count);
  bool stopped() const { return report_.stopped; }
  // Lines longer than the line source's buffer need not be held: a key
  // line's key is taken by this watcher as it streams past, and what lies
  // behind the end is only counted.
  LongLineWatcher* longLineWatcher() { return readingEnded_ ? nullptr : &longKey_; }
  CheckReport Finish(uint64_t bytes);

 private:
  class Behind;

  static constexpr size_t kMostLinesAtOnce = 32;

  void AddLine(const RawLine& line, const LineReading& reading, const KeyText& key,
               uint64_t fingerprint);
  void KeepPreviousKey();
  KeyText PreviousKey() const;
  void NamePreviousKey(Problem* problem, const std::string& before, const std::string& after);
  void TakeOther(const RawLine& line, const LineReading& reading);
  void TakeKeyLine(const KeyText& key, uint64_t fingerprint);
  void TakeValueLine(const RawLine& line);
  void TakeRecord();
  std::string DescribeRecord(bool walked, bool foundHere, Problem* problem);
  void EndReading(const RawLine& line, const char* kind);
  void KeyWithoutValue();
  void Report(const char* kind, uint64_t line, uint64_t offset, std::string message);
  void Emit(const Problem& problem);

  std::unique_ptr<KeyStore> store_;
  KeyIndex keys_;
  LongKeyLine longKey_;
  ProblemSink sink_;
  uint64_t mostProblems_;
  CheckReport report_;
  uint64_t checkedBytes_ = 0;  // up to the end of the last line looked at

  // The line before the current one, while reading goes on.
  bool previousIsKey_ = false;
  uint64_t previousLine_ = 0;
  uint64_t previousOffset_ = 0;
  std::string_view previousHeldKey_;  // when held: among the lines, or previousKey_
  std::string previousKey_;
  KeyText previousLongKey_;  // when not
  uint64_t previousFingerprint_ = 0;
  KeyIndex::Entry previousEntry_;
  bool previousTakenByLookup_ = false;  // by the lookup of its key
  // The walk took the previous line as a key line and reads its value next.
  bool walkAwaitsValue_ = false;

  bool readingEnded_ = false;
  bool lastLineTorn_ = false;
  uint64_t lastLineNumber_ = 0;
  uint64_t lastLineOffset_ = 0;
  std::unique_ptr<Behind> behind_;
  Problem end_;  // the end of reading, handed on when what lies behind is known
  uint64_t endLength_ = 0;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_FILECHECK_H
