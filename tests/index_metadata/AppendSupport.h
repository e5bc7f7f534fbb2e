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

}  // namespace tqtest

#endif  // TQINDEX_TESTS_APPENDSUPPORT_H
