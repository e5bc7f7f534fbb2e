// The benchmark's inputs: files in a temporary folder of their own, removed
// with it, and the in-memory data that the write cases hand to the library.
#ifndef TQINDEX_BENCH_WORKSPACE_H
#define TQINDEX_BENCH_WORKSPACE_H

#include <cstddef>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Records.h"

namespace tqbench {

constexpr int kPruningLineCount = 1000000;
constexpr int kWideRecordCount = 100000;
constexpr int kWideTextCharacters = 1000;
// Distinct wide texts, cycled through by the wide-text case.
constexpr int kWideDistinctTexts = 1000;

// Sizes of the single lines, CR LF included.
constexpr size_t kMiB = size_t{1} << 20;
const std::vector<size_t>& LongLineSizes();

// How the wide texts mix scripts: each text in one language, as names and
// descriptions are, or every character from another (ASCII, Latin letters
// with accents, CJK ideographs, emoji), the hardest text for an encoder.
enum class TextMix { kOneLanguage, kPerCharacter };

// One wide-text blob: header unit, unread unit, text, zero unit. `value` is
// what the library is expected to store for it, built independently here.
struct WideText {
  std::vector<wchar_t> units;
  int count;  // the blob's size in 2-byte steps
  std::string value;
};

class Workspace {
 public:
  // Makes the folder and every input file. Throws on failure.
  Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& dir() const { return folder_.path(); }
  std::string File(const std::string& name) const { return dir() + "/" + name; }

  const std::string& recordFile() const { return recordFile_; }
  const std::string& pruningFile() const { return pruningFile_; }
  std::string LongLineFile(size_t bytes) const;

  const std::vector<Record>& records() const { return records_; }
  const Record& lastRecord() const { return records_.back(); }
  const std::vector<WideText>& wideTexts(TextMix mix) const {
    return mix == TextMix::kOneLanguage ? wideTexts_ : mixedTexts_;
  }
  // Key of the i-th wide-text record, the same for library and floor.
  const std::string& WideKey(int i) const { return wideKeys_[static_cast<size_t>(i)]; }

 private:
  void MakeRecordFile();
  void MakePruningFile();
  void MakeLongLineFiles();
  void MakeWideTexts();

  tqtest::TempDir folder_{"tqindex-bench"};
  std::string recordFile_;
  std::string pruningFile_;
  std::vector<Record> records_;
  std::vector<WideText> wideTexts_;
  std::vector<WideText> mixedTexts_;
  std::vector<std::string> wideKeys_;
};

}  // namespace tqbench

#endif  // TQINDEX_BENCH_WORKSPACE_H
