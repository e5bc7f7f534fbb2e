// Files as a power loss leaves them: a writer's hand-overs to the kernel are
// recorded as the sizes its file took, and each state keeps a size that
// reached the disk, with its data whole only up to a point and any 4 KiB
// block after that point zero, as file systems that write a file's new
// size before its data leave it. Sometimes one more block, shortly before
// that point, is zero too.
#ifndef TQINDEX_TESTS_POWERLOSSSUPPORT_H
#define TQINDEX_TESTS_POWERLOSSSUPPORT_H

#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AppendSupport.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace tqtest {

// A record as the trace holds it: its bytes lie at [begin, end) of the file.
struct PlacedRecord {
  Record record;
  size_t begin, end;
};

struct WriteTrace {
  std::string bytes;             // the file once every record was written
  std::vector<size_t> handOver;  // the sizes the file took, in order
  std::vector<PlacedRecord> records;
};

inline size_t SizeOfFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

// Mostly short records, some of a few KiB, and one in a hundred larger than
// the stream's buffer, which goes out in a write of its own.
inline size_t TraceLength(std::mt19937& random) {
  const unsigned pick = random() % 100;
  if (pick == 0) return 70000 + random() % 30000;
  if (pick < 10) return 2000 + random() % 10000;
  return 8 + random() % 300;
}

// Writes about `records` records in batches, one object each, noting the file's size after every
// write and close: the file grows only when the stream hands bytes over.
inline WriteTrace TraceWriter(const std::string& path, int records, unsigned seed) {
  std::mt19937 random(seed);
  WriteTrace trace;
  size_t offset = 0;
  for (int written = 0; written < records;) {
    TQIndexMetaDataFile file;
    if (file.Create(path) != 0 || file.GoToEnd() != 0) return {};
    for (unsigned i = 0, count = 1 + random() % 30; i < count; ++i, ++written) {
      const Record record = RecordOf("trace-" + std::to_string(written), TraceLength(random));
      if (file.WriteRecord(record.first, record.second) <= 0) return {};
      const size_t bytes = record.first.size() + record.second.size() + 6;
      trace.records.push_back({record, offset, offset + bytes});
      offset += bytes;
      trace.handOver.push_back(SizeOfFile(path));
    }
    if (file.Close() != 0) return {};
    trace.handOver.push_back(SizeOfFile(path));
  }
  trace.handOver.erase(std::unique(trace.handOver.begin(), trace.handOver.end()),
                       trace.handOver.end());
  trace.bytes = ReadFile(path);
  return trace;
}

constexpr size_t kBlock = 4096;

// One state of the file after a power loss, and the blocks it lost.
struct LossState {
  std::string bytes;
  std::vector<std::pair<size_t, size_t>> zeroed;  // [begin, end) of each zero block
};

// A size the file had, its data whole up to a block boundary below it, any
// block after that zero (all of them, half of the time), and in a quarter
// of the states one block within the 64 KiB before that boundary zero too.
inline LossState LoseToPower(const WriteTrace& trace, std::mt19937& random) {
  const size_t size = trace.handOver[random() % trace.handOver.size()];
  const size_t kept = (random() % (size + 1)) / kBlock * kBlock;
  LossState state{trace.bytes.substr(0, size), {}};
  const auto zero = [&](size_t begin) {
    const size_t end = std::min(begin + kBlock, size);
    std::fill(state.bytes.begin() + static_cast<long>(begin),
              state.bytes.begin() + static_cast<long>(end), '\0');
    state.zeroed.emplace_back(begin, end);
  };
  const bool allLost = random() % 2 == 0;
  for (size_t block = kept; block < size; block += kBlock)
    if (allLost || random() % 2 == 0) zero(block);
  if (kept >= kBlock && random() % 4 == 0) {
    const size_t blocksBefore = std::min<size_t>(16, kept / kBlock);
    zero(kept - (1 + random() % blocksBefore) * kBlock);
  }
  std::sort(state.zeroed.begin(), state.zeroed.end());
  return state;
}

// Whether the record's bytes lie clear of every zeroed block.
inline bool ClearOfLoss(const PlacedRecord& placed, const LossState& state) {
  for (const auto& [begin, end] : state.zeroed)
    if (placed.begin < end && begin < placed.end) return false;
  return true;
}

}  // namespace tqtest

#endif  // TQINDEX_TESTS_POWERLOSSSUPPORT_H
