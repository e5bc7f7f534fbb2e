// Helpers of the append tests: records whose value can be told from their
// key, so that a cut value and bytes of another record inside a value show,
// and a reader that checks a whole file against them.
#ifndef TQINDEX_TESTS_APPENDSUPPORT_H
#define TQINDEX_TESTS_APPENDSUPPORT_H

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TQIndexMetaDataFile.h"

namespace tqtest {

using Record = std::pair<std::string, std::string>;

// Key "<name>.<length>", value: the key, "=", then letters up to `length`
// bytes in all. Nothing but letters follows the "=" and every record starts
// with "-", so a value glued to the next record's bytes is no prefix of its
// own value.
inline Record RecordOf(const std::string& name, size_t length) {
  const std::string key = name + "." + std::to_string(length);
  static const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";
  std::string value = key + "=";
  value.reserve(length);
  while (value.size() < length)
    value.append(kLetters, 0, std::min(kLetters.size(), length - value.size()));
  return {key, value};
}

// The value that RecordOf gives for `key`, or nullopt for a key it makes
// none of.
inline std::optional<std::string> ValueOf(const std::string& key) {
  const size_t dot = key.rfind('.');
  if (dot == std::string::npos || dot + 1 == key.size()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long length = std::strtoull(key.c_str() + dot + 1, &end, 10);
  if (*end != '\0') return std::nullopt;
  const Record record = RecordOf(key.substr(0, dot), length);
  if (record.first != key) return std::nullopt;
  return record.second;
}

// Record lengths: mostly short; one in `largeOneIn` longer than a 128 KiB
// stream buffer, and one in 16 of those longer than a 4 KiB one.
inline size_t RecordLength(std::mt19937& random, unsigned largeOneIn) {
  const unsigned pick = random() % largeOneIn;
  if (pick == 0) return 140000 + random() % 160000;
  if (pick <= largeOneIn / 16) return 4000 + random() % 12000;
  return 8 + random() % 400;
}

inline std::vector<Record> WalkOf(TQIndexMetaDataFile& file) {
  std::vector<Record> records;
  std::string key, value;
  for (int rc = file.GetFirst(key, value); rc == 0; rc = file.GetNext(key, value))
    records.emplace_back(key, value);
  return records;
}

inline std::optional<std::string> LookUp(TQIndexMetaDataFile& file, const std::string& key) {
  const char* value = file.Find(key);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// What a walk of a file of RecordOf records shows.
struct FileCheck {
  std::map<std::string, int> whole;  // key: how often its record came whole
  std::vector<std::string> cut;      // keys whose value came cut short
  std::vector<Record> foreign;       // records no RecordOf record can be
};

inline FileCheck CheckWalk(TQIndexMetaDataFile& file) {
  FileCheck check;
  for (const Record& record : WalkOf(file)) {
    const std::optional<std::string> value = ValueOf(record.first);
    if (value && *value == record.second) {
      ++check.whole[record.first];
    } else if (value && value->compare(0, record.second.size(), record.second) == 0) {
      check.cut.push_back(record.first);
    } else {
      check.foreign.push_back({record.first, record.second.substr(0, 200)});
    }
  }
  return check;
}

// The lines of `bytes` as the reading rules give them: a line ends after
// each LF, and a last line without LF is a line too; its text ends at its
// first zero byte, and then every CR and LF at its end goes. A line whose
// first byte is zero ends reading, with the lines after it.
inline std::vector<std::string> RuleLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size();) {
    const size_t lineFeed = bytes.find('\n', start);
    const size_t end = lineFeed == std::string::npos ? bytes.size() : lineFeed + 1;
    if (bytes[start] == '\0') break;
    std::string text = bytes.substr(start, end - start);
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    lines.push_back(text);
    start = end;
  }
  return lines;
}

// The walk by the rules: a key line directly followed by a value line is a
// record; a key line followed by anything else is dropped with that line.
inline std::vector<Record> RulesWalk(const std::string& bytes) {
  const std::vector<std::string> lines = RuleLines(bytes);
  std::vector<Record> records;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] != '-') continue;
    const std::string& next = lines[++i];
    if (!next.empty() && next[0] == '+')
      records.emplace_back(lines[i - 1].substr(1), next.substr(1));
  }
  return records;
}

// The lookup by the rules: a key line with another key is passed over by
// itself; one with the key takes the next line with it, which must be a
// value line.
inline std::optional<std::string> RulesFind(const std::string& bytes, const std::string& key) {
  const std::vector<std::string> lines = RuleLines(bytes);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != "-" + key) continue;
    const std::string& next = lines[++i];
    if (!next.empty() && next[0] == '+') return next.substr(1);
  }
  return std::nullopt;
}

// For every key of a file, what the lookup by the rules finds for it: each
// key line met is the lookup's, unless the line before it was a key line
// with the same key, which took it along as its would-be value line.
inline std::map<std::string, std::string> RulesFindAll(const std::string& bytes) {
  const std::vector<std::string> lines = RuleLines(bytes);
  std::map<std::string, std::string> found;
  std::map<std::string, size_t> takenUpTo;  // key: the last line its lookup took
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] != '-') continue;
    const std::string key = lines[i].substr(1);
    if (found.count(key) != 0) continue;
    const auto taken = takenUpTo.find(key);
    if (taken != takenUpTo.end() && taken->second == i) continue;
    const std::string& next = lines[i + 1];
    if (!next.empty() && next[0] == '+')
      found[key] = next.substr(1);
    else
      takenUpTo[key] = i + 1;
  }
  return found;
}

}  // namespace tqtest

#endif  // TQINDEX_TESTS_APPENDSUPPORT_H
