// The record-writing case on its own, built twice: against the library and
// against its portable build, which cannot share one process with it. The
// benchmark runs both side by side; each prints the seconds of its timed
// loop alone, so that starting the process costs neither anything.
//
// Usage: tqindex_bench_writer write|append OUTPUT
#include <cstdio>
#include <cstring>
#include <vector>

#include "Records.h"

int main(int argc, char** argv) {
  using namespace tqbench;
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "append") != 0)) {
    std::fprintf(stderr, "usage: %s write|append OUTPUT\n", argv[0]);
    return 2;
  }
  std::vector<Record> records;
  records.reserve(kRecordCount);
  for (int i = 0; i < kRecordCount; ++i) records.push_back(MakeRecord(i));
  bool allWritten = false;
  const double seconds =
      TimeWriteRecords(records, argv[2], std::strcmp(argv[1], "append") == 0, &allWritten);
  if (!allWritten) {
    std::fprintf(stderr, "%s: the records were not all written\n", argv[0]);
    return 1;
  }
  std::printf("%.9f\n", seconds);
  return 0;
}
