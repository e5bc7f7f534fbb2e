// The tool's cases: the tqindex program run as a child process on large
// files, each run timed from its start to its end and its peak resident
// set taken from the kernel's account of the child. The ratios compare two
// subcommands, or a subcommand and the library's own walk of the same file,
// measured side by side in the same run.
#ifndef TQINDEX_BENCH_TOOLCASES_H
#define TQINDEX_BENCH_TOOLCASES_H

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Cases.h"
#include "Report.h"
#include "Workspace.h"

namespace tqbench {

// One timed run of the tool, registered as a benchmark of its own.
struct ToolRun {
  std::string name;  // benchmark name, e.g. "tool/check"
  TimedRun run;
};

// A goal on the ratio of two runs' best times: `run` / `against`.
struct ToolRatio {
  std::string title;
  std::string run;
  std::string against;
  double goal;
};

// A goal on the largest peak resident set seen over a run's repetitions.
struct ToolMemory {
  std::string title;
  std::string run;
  size_t limit;
  // Set when the limit is relative: the peak of this run plus `limit`.
  std::string against;
};

class ToolCases {
 public:
  // Makes the tool's input files in `workspace`'s folder. Record counts
  // come from TQINDEX_BENCH_TOOL_RECORDS (check and dump, default 10
  // million) and TQINDEX_BENCH_LOAD_RECORDS (load, default 1 million),
  // the long value's size from TQINDEX_BENCH_LONG_VALUE_MIB (default 1024).
  explicit ToolCases(const Workspace& workspace);
  ~ToolCases();
  ToolCases(const ToolCases&) = delete;
  ToolCases& operator=(const ToolCases&) = delete;

  // The program exists: the benchmark was built with the tool.
  static bool Available();

  const std::vector<ToolRun>& runs() const { return runs_; }
  // Repetitions of each tool run, fewer than the library's: each takes
  // seconds.
  static int Repetitions();

  // Prints the tool's table; returns whether every goal is met.
  bool PrintTable(const CollectingReporter& reporter, std::ostream& out) const;

  // The input and output paths of the runs.
  struct Files;

 private:
  std::unique_ptr<Files> files_;
  std::vector<ToolRun> runs_;
  std::vector<ToolRatio> ratios_;
  std::vector<ToolMemory> memory_;
};

}  // namespace tqbench

#endif  // TQINDEX_BENCH_TOOLCASES_H
