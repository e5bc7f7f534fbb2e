// Measures the library against the stdio floor and the machine's limit of
// each case, and the tool's subcommands against each other, side by side in
// one run, and prints tables of the ratios with their goals. Exits with 1
// when a goal is missed and 2 when the benchmark itself fails.
//
// Google Benchmark flags may follow; the defaults below come first, so a
// flag given on the command line wins.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Cases.h"
#include "ChildRunner.h"
#include "Limits.h"
#include "PeakMemory.h"
#include "Report.h"
#include "ToolCases.h"
#include "Workspace.h"

namespace {

using namespace tqbench;

// Many short repetitions in random order: library and floor runs alternate
// over the whole run, so a noisy stretch of the machine hits both alike.
const char* const kDefaultFlags[] = {
    "--benchmark_repetitions=9",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_min_time=0.1",
};

// Headroom that the single-line read may use beyond the line itself.
constexpr size_t kPeakHeadroom = 4 * kMiB;

std::vector<char*> ArgumentsWithDefaults(int argc, char** argv) {
  std::vector<char*> arguments = {argv[0]};
  for (const char* flag : kDefaultFlags) arguments.push_back(const_cast<char*>(flag));
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  arguments.push_back(nullptr);
  return arguments;
}

double SmallestRepetition(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void Register(const std::string& name, const TimedRun& run, const Workspace& workspace,
              int repetitions = 0) {
  benchmark::internal::Benchmark* registered =
      benchmark::RegisterBenchmark(name.c_str(), [run, &workspace](benchmark::State& state) {
        for (auto _ : state) {
          try {
            state.SetIterationTime(run(workspace));
          } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
          }
        }
      });
  registered->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", SmallestRepetition);
  if (repetitions > 0) registered->Repetitions(repetitions);
}

// The largest of a few runs, as the peak is what the goal bounds.
size_t LargestGrowth(const TimedRun& run, const Workspace& workspace) {
  size_t largest = 0;
  for (int i = 0; i < 3; ++i) largest = std::max(largest, PeakMemoryGrowth(run, workspace));
  return largest;
}

std::vector<MemoryRow> MeasureLongLinePeaks(const Workspace& workspace) {
  std::vector<MemoryRow> rows;
  for (size_t bytes : {1 * kMiB, 16 * kMiB, 64 * kMiB}) {
    rows.push_back({"5 peak memory, line of " + std::to_string(bytes / kMiB) + "MiB",
                    LargestGrowth(ReadLongLineLibrary(bytes), workspace),
                    LargestGrowth(ReadLongLineFloor(bytes), workspace), bytes + kPeakHeadroom});
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays in this process, as it does in a caller that runs
  // for long: otherwise each parse would also time the kernel handing out
  // fresh pages for the million entries, whenever some other case had made
  // the allocator give its free memory back in between.
  mallopt(M_TRIM_THRESHOLD, -1);
  try {
    ChildRunner::Start();
  } catch (const std::exception& e) {
    std::cerr << "benchmark failed: " << e.what() << std::endl;
    return 2;
  }
  std::vector<char*> arguments = ArgumentsWithDefaults(argc, argv);
  int count = static_cast<int>(arguments.size()) - 1;
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;

  int status = 0;
  try {
    Workspace workspace;
    std::cout << "Inputs in " << workspace.dir() << std::endl;
    // First, while this process has freed no large blocks: the children then
    // start from the allocator state of a fresh process.
    const std::vector<MemoryRow> peaks = MeasureLongLinePeaks(workspace);
    // The timed runs, unlike the peaks, see the allocator of a process that
    // has run for long. mallopt above also fixed the size from which blocks
    // are mapped rather than taken from the heap at 128 KiB; such a process
    // has raised it to the size of each mapped block freed, up to 32 MiB,
    // so the long lines' buffers up to that size come from the heap, and a
    // line's buffer that outgrows that limit where the line does not pays
    // the kernel for fresh pages on every read.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    PrepareLimits();
    CheckWritersAgree(workspace);

    const std::vector<Case> cases = AllCases();
    for (const Case& c : cases) {
      Register(LibraryName(c), c.library, workspace);
      Register(FloorName(c), c.floor, workspace);
      if (c.limit) Register(LimitName(c), c.limit, workspace);
    }
    std::unique_ptr<ToolCases> tool;
    if (ToolCases::Available()) {
      tool = std::make_unique<ToolCases>(workspace);
      for (const ToolRun& run : tool->runs())
        Register(run.name, run.run, workspace, ToolCases::Repetitions());
    } else {
      std::cout << "The tool was not built: its cases are left out." << std::endl;
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool met = PrintTable(cases, reporter, peaks, std::cout);
    if (tool) met = tool->PrintTable(reporter, std::cout) && met;
    status = met ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "benchmark failed: " << e.what() << std::endl;
    status = 2;
  }
  benchmark::Shutdown();
  return status;
}
