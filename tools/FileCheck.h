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
#ifndef TQINDEX_TOOLS_FILECHECK_H
#define TQINDEX_TOOLS_FILECHECK_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LineReading.h"
#include "LineSource.h"

namespace tqcli {

template <typename T>
class KeyTable;

struct Problem {
  const char* kind;
  uint64_t line = 0;
  uint64_t offset = 0;
  std::string message;  // keys in it escaped for plain output
  std::optional<std::string> key;
  std::optional<uint64_t> otherLine;  // the line of the record that get finds
  std::optional<uint64_t> bytesBehind;
  std::optional<uint64_t> recordsBehind;
};

struct CheckReport {
  uint64_t lines = 0;
  uint64_t records = 0;  // as the walk (dump) yields them
  uint64_t bytes = 0;
  std::vector<Problem> problems;  // in file order
};

class FileCheck {
 public:
  FileCheck();
  ~FileCheck();
  FileCheck(const FileCheck&) = delete;
  FileCheck& operator=(const FileCheck&) = delete;

  void Add(const RawLine& line);
  // Faster than one line at a time.
  void AddLines(const RawLine* lines, size_t count);
  CheckReport Finish(uint64_t bytes);

 private:
  struct KeyState;
  struct RecordSeen;
  class Behind;

  static constexpr size_t kMostLinesAtOnce = 32;

  void AddLine(const RawLine& line, const LineReading& reading, uint64_t hash);
  void TakeKeyLine(const LineReading& reading, uint64_t hash);
  void TakeValueLine(const RawLine& line);
  void TakeRecord();
  void EndReading(const RawLine& line, const char* kind);
  void KeyWithoutValue();
  void Report(const char* kind, uint64_t line, uint64_t offset, std::string message);
  std::string DescribeRecord(const RecordSeen& record) const;

  CheckReport report_;
  std::unique_ptr<KeyTable<KeyState>> keys_;
  std::vector<RecordSeen> unusualRecords_;

  // The line before the current one, while reading goes on.
  bool previousIsKey_ = false;
  uint64_t previousLine_ = 0;
  uint64_t previousOffset_ = 0;
  size_t previousKey_ = 0;              // its number in keys_
  bool previousTakenByLookup_ = false;  // by the lookup of its key
  // The walk took the previous line as a key line and reads its value next.
  bool walkAwaitsValue_ = false;

  bool readingEnded_ = false;
  bool lastLineTorn_ = false;
  uint64_t lastLineNumber_ = 0;
  uint64_t lastLineOffset_ = 0;
  std::unique_ptr<Behind> behind_;
  size_t endProblem_ = 0;  // the problem that reports the end of reading
  uint64_t endLength_ = 0;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_FILECHECK_H
