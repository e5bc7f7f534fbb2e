// Collecting the measurements and printing the closing table.
#ifndef TQINDEX_BENCH_REPORT_H
#define TQINDEX_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Cases.h"

namespace tqbench {

// Prints the usual console lines for the aggregates only, and keeps the
// seconds of every repetition of every benchmark for the table.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Least seconds per iteration over the repetitions; negative when the
  // benchmark did not run. `error` receives the reason of a failed one.
  double Best(const std::string& name, std::string* error) const;
  size_t Repetitions(const std::string& name) const;

 private:
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, std::string> errors_;
};

struct MemoryRow {
  std::string title;
  size_t library;  // bytes the resident set grew by
  size_t floor;
  size_t limit;
};

std::string LibraryName(const Case& c);
std::string FloorName(const Case& c);
std::string LimitName(const Case& c);

// Prints the table; returns whether every goal that was measured is met.
bool PrintTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                const std::vector<MemoryRow>& memory, std::ostream& out);

}  // namespace tqbench

#endif  // TQINDEX_BENCH_REPORT_H
