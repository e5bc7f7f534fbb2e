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

// A ratio's goal: the largest allowed library / floor; 0 for none.
struct Case {
  std::string id;     // benchmark name stem, e.g. "walk"
  std::string title;  // table label
  TimedRun library;
  TimedRun floor;  // the bare stdio loop (for the wide text, the byte-string write)
  double goal;
  TimedRun limit;  // the machine's limit (Limits.h); empty where there is none
  double limitGoal;
  std::string note = "";  // printed under the table: what the row's columns measure
  size_t mebibytes = 0;   // above 0: the MiB the case reads, for its time per MiB
};

std::vector<Case> AllCases();

// The single-line read of `bytes` bytes, for the peak memory measurement.
TimedRun ReadLongLineLibrary(size_t bytes);
TimedRun ReadLongLineFloor(size_t bytes);

// Runs the library, the floor and the limit of each writing case once and
// throws unless all wrote the same bytes.
void CheckWritersAgree(const Workspace& workspace);

// Bytes of the file that the wide-text cases write.
long long WideOutputBytes(const Workspace& workspace, TextMix mix);

}  // namespace tqbench

#endif  // TQINDEX_BENCH_CASES_H
