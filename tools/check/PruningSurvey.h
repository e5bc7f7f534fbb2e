// What the pruning parser passes over without a word: the file's lines that
// yield no entry, and the entries whose id is not plain decimal digits that
// fit (the parser reads "BKP_abc" and "BKP_" as 0, "BKP_12x" as 12,
// "BKP_-5" as -5 and an id of 20 digits as the largest number).
//
// The survey is counted from the entries as the library's reading loop hands
// them over, so it counts exactly what parse returns. A line yields at most
// one entry.
#ifndef TQINDEX_TOOLS_PRUNINGSURVEY_H
#define TQINDEX_TOOLS_PRUNINGSURVEY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pruning/PruningReading.h"

namespace tqcli {

// An entry whose id is odd.
struct OddId {
  uint64_t line;     // from 1
  std::string word;  // the first word, as it stands in the file
  long long id;      // what the parser read it as
};

struct PruningSurvey {
  uint64_t lines = 0;
  uint64_t entries = 0;
  uint64_t linesWithoutEntry = 0;
  uint64_t oddIds = 0;
  std::vector<OddId> firstOddIds;  // the first few, for the summary

  // Counts one entry, in file order.
  void Count(const tqindex::PruningEntryView& entry);
  // Once the file is read: it had `fileLines` lines.
  void End(uint64_t fileLines);
};

// Whether `id`, the text after the last "_", is plain decimal digits whose
// value fits a signed 64-bit number.
bool IsPlainId(std::string_view id);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_PRUNINGSURVEY_H
