/*
 * Turns the raw repetitions of the benchmarks into the closing table. ReportRuns gets the results
 * while the benchmarks run, files seconds or an error under the benchmark's name, and passes only
 * errors and a few aggregates on to the console. Afterwards PrintTable looks up each case by the
 * names that LibraryName, FloorName and LimitName build, so the cases must have been registered
 * under those same strings, and compares the least times. A missed goal or a failed case makes its
 * result false.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>

namespace tqbench {

namespace {

// Console lines worth reading among the aggregates.
bool ShownAggregate(const benchmark::BenchmarkReporter::Run& run) {
  // "min" is the statistic that Register in bench/Main.cpp adds; "cv" is the standard deviation
  // divided by the mean, which shows how noisy the repetitions were.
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

// One column group: a time and the library's ratio to it, with its goal.
struct Against {
  std::string time = "-";
  std::string ratio = "-";
  std::string goal = "-";
};

void PrintRow(std::ostream& out, const std::string& title, const std::string& library,
              const Against& floor, const Against& limit, const std::string& met) {
  // A title over 40 characters shifts the columns after it, and snprintf cuts the row at 319
  // characters rather than overrun the buffer.
  char line[320];
  std::snprintf(line, sizeof line,
                "| %-40s | %11s | %11s | %5s | %7s | %11s | %5s | %7s | %-4s |\n", title.c_str(),
                library.c_str(), floor.time.c_str(), floor.ratio.c_str(), floor.goal.c_str(),
                limit.time.c_str(), limit.ratio.c_str(), limit.goal.c_str(), met.c_str());
  out << line;
}

void PrintRule(std::ostream& out) {
  // Each width is that of PrintRow's column plus the space on either side, as 40 + 2 = 42 for the
  // title, so the two must change together.
  const int widths[] = {42, 13, 13, 7, 9, 13, 7, 9, 6};
  out << "|";
  for (int width : widths) out << std::string(static_cast<size_t>(width), '-') << "|";
  out << "\n";
}

std::string GoalText(double goal) {
  // Zero or less means that the case has no goal, which Compare counts as met.
  if (goal <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "<= %g", goal);
  return text;
}

// Fills `against` from the best library and comparison times; returns
// whether its goal, if any, is met.
bool Compare(double library, double other, double goal, Against* against) {
  against->time = Milliseconds(other);
  // The goal is tested against the unrounded ratio: 1.104 against a goal of 1.1 prints as 1.10 and
  // still misses. The caller has made sure that `other` is above 0.
  const double ratio = library / other;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  against->ratio = text;
  against->goal = GoalText(goal);
  return goal <= 0 || ratio <= goal;
}

// Each distinct note of the cases once, in their order.
void PrintNotes(const std::vector<Case>& cases, std::ostream& out) {
  std::vector<std::string> printed;
  for (const Case& c : cases) {
    if (c.note.empty() || std::find(printed.begin(), printed.end(), c.note) != printed.end())
      continue;
    if (printed.empty()) out << "\n";
    out << c.note << "\n";
    printed.push_back(c.note);
  }
}

// The time per MiB of each case that reads a given amount, library and
// floor, so that a cost that grows faster than the bytes shows at a glance.
void PrintPerMebibyte(const std::vector<Case>& cases, const CollectingReporter& reporter,
                      std::ostream& out) {
  for (const Case& c : cases) {
    if (c.mebibytes == 0) continue;
    std::string error;
    const double library = reporter.Best(LibraryName(c), &error);
    const double floor = reporter.Best(FloorName(c), &error);
    if (library <= 0 || floor <= 0) continue;
    char line[160];
    // As an example, 0.032 s for 64 MiB prints as 0.500 ms per MiB.
    const double mib = static_cast<double>(c.mebibytes);
    std::snprintf(line, sizeof line, "    %s: %.3f ms per MiB, floor %.3f ms per MiB\n",
                  c.title.c_str(), library * 1e3 / mib, floor * 1e3 / mib);
    out << line;
  }
}

}  // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    // This part of the name leaves out what the benchmark library appends, such as "/manual_time",
    // so it equals the string given at registration and gathers all repetitions under one key.
    const std::string name = run.run_name.function_name;
    if (run.error_occurred) {
      errors_[name] = run.error_message;
      shown.push_back(run);
    } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
      // The accumulated time is the sum over the iterations of one repetition: 0.1 s in 4
      // iterations is kept as 0.025 s.
      seconds_[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    } else if (ShownAggregate(run)) {
      shown.push_back(run);
    }
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

double CollectingReporter::Best(const std::string& name, std::string* error) const {
  // An error outweighs repetitions that succeeded. `error` is written only here, so a caller that
  // gets -1 with `error` still empty knows that the benchmark did not run.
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
std::string LimitName(const Case& c) { return c.id + "/limit"; }

bool PrintTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                const std::vector<MemoryRow>& memory, std::ostream& out) {
  bool allMet = true;
  out << "\nLibrary against the stdio floor and the machine's limit; times are the\n"
         "best of each benchmark's interleaved repetitions, ratio = library / other.\n\n";
  PrintRow(out, "case", "library", {"floor", "ratio", "goal"}, {"limit", "ratio", "goal"}, "met");
  PrintRule(out);
  for (const Case& c : cases) {
    // The lookups of one case share this string, so when more than one failed, the last failure is
    // the one printed.
    std::string error;
    const double library = reporter.Best(LibraryName(c), &error);
    const double floor = reporter.Best(FloorName(c), &error);
    const double limit = c.limit ? reporter.Best(LimitName(c), &error) : 0;
    Against againstFloor, againstLimit;
    // Set before the checks below, so that the rows for failed cases and those not run still show
    // their goals.
    againstFloor.goal = GoalText(c.goal);
    againstLimit.goal = GoalText(c.limitGoal);
    if (!error.empty()) {
      PrintRow(out, c.title, "error", againstFloor, againstLimit, "no");
      out << "    " << error << "\n";
      allMet = false;
      continue;
    }
    // A case left out, by a filter flag for instance, is not a miss and leaves allMet as it was.
    // This check also keeps zero out of the divisions in Compare.
    if (library < 0 || floor <= 0 || (c.limit && limit <= 0)) {
      PrintRow(out, c.title, "not run", againstFloor, againstLimit, "-");
      continue;
    }
    bool met = Compare(library, floor, c.goal, &againstFloor);
    // Compare stands before `met` because it must run even after a missed floor goal: it fills in
    // the limit's columns.
    if (c.limit) met = Compare(library, limit, c.limitGoal, &againstLimit) && met;
    allMet = allMet && met;
    PrintRow(out, c.title, Milliseconds(library), againstFloor, againstLimit, met ? "yes" : "no");
  }
  PrintPerMebibyte(cases, reporter, out);
  for (const MemoryRow& row : memory) {
    const bool met = row.library <= row.limit;
    allMet = allMet && met;
    // The floor's growth is printed for comparison only; the goal bounds the library's growth
    // alone, in bytes and not as a ratio.
    PrintRow(out, row.title, Mebibytes(row.library),
             {Mebibytes(row.floor), "-", "<= " + Mebibytes(row.limit)}, {}, met ? "yes" : "no");
  }
  PrintNotes(cases, out);
  return allMet;
}

}  // namespace tqbench
