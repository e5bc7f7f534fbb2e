// Appending to files as a power loss leaves them, built from a recorded
// trace of a writer's hand-overs: the zero bytes at the end are cut before
// the new record, which is then read once, and no cut record is read back.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AppendSupport.h"
#include "PowerLossSupport.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

using tqtest::LossState;
using tqtest::PlacedRecord;
using tqtest::Record;

class PowerLossTest : public tqtest::FileTest {};

// States tried: fewer where the tests run slowly, under an emulator or a
// sanitizer.
int StateCount() { return tqtest::UnderEmulator() || tqtest::UnderSanitizer() ? 200 : 2000; }

// How often each key comes in the records.
std::map<std::string, int> KeyCounts(const std::vector<Record>& records) {
  std::map<std::string, int> counts;
  for (const Record& record : records) ++counts[record.first];
  return counts;
}

// After the append, by the library's walk and by the reading rules alike:
// every record that lies before the state's first zero byte is read once,
// whole. Zeros that only end the state are cut; then nothing else is read
// but the new record, once, and every byte before the cut is unchanged.
// Returns the number of records expected and found.
std::pair<int, int> CheckAppended(const tqtest::WriteTrace& trace, const LossState& state,
                                  const std::string& path, const Record& added) {
  const std::string after = tqtest::ReadFile(path);
  const std::string addedBytes = tqtest::RecordBytes(added.first, added.second);
  TQIndexMetaDataFile reader;
  EXPECT_EQ(reader.Open(path), 0);
  const std::vector<Record> walk = tqtest::WalkOf(reader);
  EXPECT_EQ(walk, tqtest::RulesWalk(after));
  const std::map<std::string, int> counts = KeyCounts(walk);
  const size_t firstZero = state.bytes.find('\0');
  int expected = 0, found = 0;
  for (const PlacedRecord& placed : trace.records) {
    if (placed.end > state.bytes.size() || placed.end > firstZero) continue;
    ++expected;
    const auto seen = counts.find(placed.record.first);
    found += seen != counts.end() && seen->second == 1;
  }
  EXPECT_EQ(found, expected);
  // Zeros that only end the file are cut; others stay for recover, unless
  // the cut line reaches back over them.
  const bool zerosOnlyAtTheEnd =
      firstZero == std::string::npos ||
      state.bytes.find_first_not_of('\0', firstZero) == std::string::npos;
  const bool zerosLeft = after.find('\0') != std::string::npos;
  EXPECT_FALSE(zerosOnlyAtTheEnd && zerosLeft);
  if (zerosLeft) return {expected, found};
  const size_t cut = after.size() - addedBytes.size();
  EXPECT_LE(cut, state.bytes.size());
  EXPECT_EQ(after.substr(0, cut), state.bytes.substr(0, cut));
  EXPECT_EQ(after.substr(cut), addedBytes);
  for (const Record& record : walk) {
    if (record == added) continue;
    EXPECT_EQ(tqtest::ValueOf(record.first), record.second) << "a cut record: " << record.first;
  }
  EXPECT_EQ(counts.count(added.first) == 1 ? counts.at(added.first) : 0, 1);
  EXPECT_EQ(tqtest::LookUp(reader, added.first), added.second);
  return {expected, found};
}

TEST_F(PowerLossTest, AnAppendAfterAPowerLossIsReadOnceAndNoCutRecordIs) {
  const tqtest::WriteTrace trace = tqtest::TraceWriter(dir_.File("trace"), 200, 3);
  ASSERT_FALSE(trace.handOver.empty());
  std::mt19937 random(17);
  int expected = 0, found = 0, zerosInside = 0;
  const int states = StateCount();
  for (int n = 0; n < states; ++n) {
    SCOPED_TRACE("state " + std::to_string(n));
    const LossState state = tqtest::LoseToPower(trace, random);
    // A new file each time: emptying one and writing it again makes some
    // file systems write it out at its close.
    const std::string path = dir_.NewFileWith(state.bytes);
    const Record added = tqtest::RecordOf("after-loss-" + std::to_string(n), 30);
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create(path), 0);
    ASSERT_EQ(file.GoToEnd(), 0);
    ASSERT_GT(file.WriteRecord(added.first, added.second), 0);
    ASSERT_EQ(file.Close(), 0);
    const auto [expectedHere, foundHere] = CheckAppended(trace, state, path, added);
    expected += expectedHere;
    found += foundHere;
    zerosInside += tqtest::ReadFile(path).find('\0') != std::string::npos;
    std::remove(path.c_str());
    if (HasFailure()) break;
  }
  std::printf(
      "%d power-loss states (%d with zeros inside the file): %d records expected, %d read\n",
      states, zerosInside, expected, found);
}

}  // namespace
