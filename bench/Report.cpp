#include "Report.h"

#include <algorithm>
#include <cstdio>

namespace tqbench {

namespace {

// Console lines worth reading among the aggregates.
bool ShownAggregate(const benchmark::BenchmarkReporter::Run& run) {
  return run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate &&
         (run.aggregate_name == "median" || run.aggregate_name == "min" ||
          run.aggregate_name == "cv");
}

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  return text;
}

std::string Mebibytes(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

void PrintRow(std::ostream& out, const std::string& title, const std::string& library,
              const std::string& floor, const std::string& ratio, const std::string& goal,
              const std::string& met) {
  char line[256];
  std::snprintf(line, sizeof line, "| %-38s | %12s | %12s | %6s | %14s | %-4s |\n", title.c_str(),
                library.c_str(), floor.c_str(), ratio.c_str(), goal.c_str(), met.c_str());
  out << line;
}

}  // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    const std::string name = run.run_name.function_name;
    if (run.error_occurred) {
      errors_[name] = run.error_message;
      shown.push_back(run);
    } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
      seconds_[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    } else if (ShownAggregate(run)) {
      shown.push_back(run);
    }
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

double CollectingReporter::Best(const std::string& name, std::string* error) const {
  auto failed = errors_.find(name);
  if (failed != errors_.end()) {
    *error = failed->second;
    return -1;
  }
  auto found = seconds_.find(name);
  if (found == seconds_.end() || found->second.empty()) return -1;
  return *std::min_element(found->second.begin(), found->second.end());
}

size_t CollectingReporter::Repetitions(const std::string& name) const {
  auto found = seconds_.find(name);
  return found == seconds_.end() ? 0 : found->second.size();
}

std::string LibraryName(const Case& c) { return c.id + "/library"; }
std::string FloorName(const Case& c) { return c.id + "/floor"; }

bool PrintTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                const std::vector<MemoryRow>& memory, std::ostream& out) {
  bool allMet = true;
  out << "\nLibrary against its floor; times are the best of each benchmark's\n"
         "interleaved repetitions, ratio = library / floor.\n\n";
  PrintRow(out, "case", "library", "floor", "ratio", "goal", "met");
  out << "|" << std::string(40, '-') << "|" << std::string(14, '-') << "|" << std::string(14, '-')
      << "|" << std::string(8, '-') << "|" << std::string(16, '-') << "|" << std::string(6, '-')
      << "|\n";
  for (const Case& c : cases) {
    std::string error;
    const double library = reporter.Best(LibraryName(c), &error);
    const double floor = reporter.Best(FloorName(c), &error);
    char goal[32];
    std::snprintf(goal, sizeof goal, "<= %.1f", c.goal);
    if (!error.empty()) {
      PrintRow(out, c.title, "error", "error", "-", goal, "no");
      out << "    " << error << "\n";
      allMet = false;
      continue;
    }
    if (library < 0 || floor <= 0) {
      PrintRow(out, c.title, "not run", "not run", "-", goal, "-");
      continue;
    }
    const double ratio = library / floor;
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
    const bool met = ratio <= c.goal;
    allMet = allMet && met;
    PrintRow(out, c.title, Milliseconds(library), Milliseconds(floor), ratioText, goal,
             met ? "yes" : "no");
  }
  for (const MemoryRow& row : memory) {
    const bool met = row.library <= row.limit;
    allMet = allMet && met;
    PrintRow(out, row.title, Mebibytes(row.library), Mebibytes(row.floor), "-",
             "<= " + Mebibytes(row.limit), met ? "yes" : "no");
  }
  return allMet;
}

}  // namespace tqbench
