#include "check/PruningSurvey.h"

namespace tqcli {

namespace {

constexpr size_t kOddIdsShown = 3;

}  // namespace

void PruningSurvey::Count(const tqindex::PruningEntryView& entry) {
  ++entries;
  if (IsPlainId(entry.idText)) return;
  if (firstOddIds.size() < kOddIdsShown)
    firstOddIds.push_back(
        OddId{static_cast<uint64_t>(entry.line), std::string(entry.firstWord), entry.id});
  ++oddIds;
}

void PruningSurvey::End(uint64_t fileLines) {
  lines = fileLines;
  linesWithoutEntry = lines - entries;
}

bool IsPlainId(std::string_view id) {
  if (id.empty()) return false;
  constexpr std::string_view kLargest = "9223372036854775807";
  size_t first = 0;  // leading zeros change no value
  while (first + 1 < id.size() && id[first] == '0') ++first;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  const std::string_view digits = id.substr(first);
  return digits.size() < kLargest.size() ||
         (digits.size() == kLargest.size() && digits <= kLargest);
}

}  // namespace tqcli
