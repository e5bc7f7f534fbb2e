// The measured cases: each pairs a run of the library with a run of its
// floor, the least that plain stdio needs for the same job on the same file.
#ifndef TQINDEX_BENCH_CASES_H
#define TQINDEX_BENCH_CASES_H

#include <functional>
#include <string>
#include <vector>

#include "Workspace.h"

namespace tqbench {

// One timed run: returns the seconds of the measured part only. Preparing
// the run and checking its result stay outside that time; a wrong result
// throws std::runtime_error.
using TimedRun = std::function<double(const Workspace&)>;

struct Case {
  std::string id;     // benchmark name stem, e.g. "walk"
  std::string title;  // table label
  TimedRun library;
  TimedRun floor;
  double goal;  // largest allowed library / floor ratio
};

std::vector<Case> AllCases();

// The single-line read of `bytes` bytes, for the peak memory measurement.
TimedRun ReadLongLineLibrary(size_t bytes);
TimedRun ReadLongLineFloor(size_t bytes);

// Runs the library and the floor of each writing case once and throws
// unless both wrote the same bytes.
void CheckWritersAgree(const Workspace& workspace);

}  // namespace tqbench

#endif  // TQINDEX_BENCH_CASES_H
