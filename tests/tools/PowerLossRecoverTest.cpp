// Zero blocks inside a file, as a power loss leaves them, are beyond what
// an append can settle: `tqindex check` names where they start, and
// `tqindex recover` gets back every record clear of them, the one appended
// after them included.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "AppendSupport.h"
#include "PowerLossSupport.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"
#include "ToolRunner.h"

namespace {

using tqtest::LossState;
using tqtest::Record;

class PowerLossRecoverTest : public tqtest::FileTest {};

// States with zeros inside that are checked and recovered: each costs two
// runs of the program, which are slow under an emulator or a sanitizer.
int StateCount() { return tqtest::UnderEmulator() || tqtest::UnderSanitizer() ? 20 : 100; }

// Appends `added` to the state at `path`; returns the file afterwards.
std::string AppendAfterLoss(const std::string& path, const Record& added) {
  TQIndexMetaDataFile file;
  EXPECT_EQ(file.Create(path), 0);
  EXPECT_EQ(file.GoToEnd(), 0);
  EXPECT_GT(file.WriteRecord(added.first, added.second), 0);
  EXPECT_EQ(file.Close(), 0);
  return tqtest::ReadFile(path);
}

// Every record of the trace that lies before the file's cut end and clear
// of the lost blocks, and the new record, are in the recovered file, whole.
void ExpectRecovered(const tqtest::WriteTrace& trace, const LossState& state, size_t cut,
                     const Record& added, const std::string& recovered) {
  std::map<std::string, std::string> records;
  for (const Record& record : tqtest::RulesWalk(recovered)) records.insert(record);
  for (const tqtest::PlacedRecord& placed : trace.records) {
    if (placed.end > cut || !tqtest::ClearOfLoss(placed, state)) continue;
    EXPECT_EQ(records[placed.record.first], placed.record.second) << placed.record.first;
  }
  EXPECT_EQ(records[added.first], added.second);
  for (const auto& [key, value] : records)
    EXPECT_TRUE(key == added.first || tqtest::ValueOf(key) == value) << "a cut record: " << key;
}

// Whether `report` names `offset` as an offset, not as the start of a
// larger number.
bool NamesOffset(const std::string& report, size_t offset) {
  const std::string named = "offset " + std::to_string(offset);
  for (size_t at = report.find(named); at != std::string::npos; at = report.find(named, at + 1)) {
    const size_t after = at + named.size();
    if (after == report.size() || !std::isdigit(static_cast<unsigned char>(report[after])))
      return true;
  }
  return false;
}

TEST_F(PowerLossRecoverTest, CheckNamesTheZerosInsideAndRecoverGetsTheRecordsBack) {
  const tqtest::WriteTrace trace = tqtest::TraceWriter(dir_.File("trace"), 200, 3);
  ASSERT_FALSE(trace.handOver.empty());
  std::mt19937 random(23);
  for (int checked = 0, n = 0; checked < StateCount(); ++n) {
    SCOPED_TRACE("state " + std::to_string(n));
    const LossState state = tqtest::LoseToPower(trace, random);
    const std::string path = dir_.NewFileWith(state.bytes);
    const Record added = tqtest::RecordOf("after-loss-" + std::to_string(n), 30);
    const std::string after = AppendAfterLoss(path, added);
    const size_t firstZero = after.find('\0');
    if (firstZero == std::string::npos) {
      std::remove(path.c_str());
      continue;
    }
    ++checked;
    const tqtest::ToolResult check = tqtest::RunTool({"check", path});
    EXPECT_EQ(check.status, 1) << check;
    EXPECT_TRUE(NamesOffset(check.out + check.err, firstZero)) << firstZero << check;
    const std::string out = path + ".recovered";
    const tqtest::ToolResult recover = tqtest::RunTool({"recover", path, out});
    EXPECT_TRUE(recover.status == 0 || recover.status == 1) << recover;
    const size_t cut = after.size() - tqtest::RecordBytes(added.first, added.second).size();
    ExpectRecovered(trace, state, cut, added, tqtest::ReadFile(out));
    std::remove(path.c_str());
    std::remove(out.c_str());
    if (HasFailure()) break;
  }
}

}  // namespace
