// What the pruning parser passes over without a word: the file's lines that
// yield no entry, and the entries whose id is not plain decimal digits that
// fit (the parser reads "BKP_abc" and "BKP_" as 0, "BKP_12x" as 12,
// "BKP_-5" as -5 and an id of 20 digits as the largest number).
//
// The file is cut as the parser cuts it: into pieces of at most 1023 bytes,
// each ending at its line's LF, each piece's text ending at its first zero
// byte. A piece yields an entry when its text has two words and the first
// holds a "_"; the id is what follows the first word's last "_".
#ifndef TQINDEX_TOOLS_PRUNINGSURVEY_H
#define TQINDEX_TOOLS_PRUNINGSURVEY_H

#include <cstdint>
#include <string>
#include <vector>

namespace tqcli {

// An entry whose id is odd.
struct OddId {
  uint64_t entry;    // its place among the entries, from 0
  uint64_t line;     // from 1
  std::string word;  // the first word, as it stands in the file
};

struct PruningSurvey {
  uint64_t lines = 0;
  uint64_t entries = 0;
  uint64_t linesWithoutEntry = 0;
  uint64_t oddIds = 0;
  std::vector<OddId> firstOddIds;  // the first few, for the summary
};

// Reads the pruning file open at `descriptor` from its start. Throws
// ToolError (exit 3) naming `path` when a read fails.
PruningSurvey SurveyPruningFile(int descriptor, const std::string& path);

// Whether `id`, the text after the last "_", is plain decimal digits whose
// value fits a signed 64-bit number.
bool IsPlainId(const std::string& id);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_PRUNINGSURVEY_H
