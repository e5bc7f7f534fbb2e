#include "ToolCases.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "ChildRunner.h"
#include "RunSupport.h"
#include "TQIndexMetaDataFile.h"

namespace tqbench {

namespace {

#ifdef TQINDEX_TOOL_PATH
const char* const kToolPath = TQINDEX_TOOL_PATH;
#else
const char* const kToolPath = "";
#endif

constexpr long kDefaultCheckRecords = 10000000;
constexpr long kDefaultLoadRecords = 1000000;
// Every record is 80 bytes on disk, as in a catalog of object paths.
constexpr int kToolKeyLength = 32;
constexpr int kToolValueLength = 42;
// A sign, the key and CR LF, then a sign, the value and CR LF: 1 + 32 + 2 + 1 + 42 + 2 = 80.
constexpr size_t kToolRecordBytes = 1 + kToolKeyLength + 2 + 1 + kToolValueLength + 2;

// The largest peak resident set of each run over its repetitions.
std::map<std::string, size_t>& Peaks() {
  // Keyed by the run's name. The map is shared by the whole process, not held per ToolCases
  // object.
  static std::map<std::string, size_t> peaks;
  return peaks;
}

// Unset or empty gives the fallback. Otherwise the whole text must be a positive decimal number:
// "500" passes, while "10k" stops at the k and throws, as do "0" and "-5".
long CountFromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  Expect(*end == '\0' && count > 0, std::string(name) + " must be a positive number");
  return count;
}

std::string Grouped(long count) {
  // Commas go in from the right, so the positions still to come do not move: 10000000 becomes
  // 10000,000 at 5 and then 10,000,000 at 2.
  std::string digits = std::to_string(count);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

std::string FirstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Writes `count` records of distinct keys as the library's writer lays them
// out; throws on failure.
void WriteRecordFile(const std::string& path, long count) {
  FILE* file = std::fopen(path.c_str(), "w");
  Expect(file != nullptr, "cannot create " + path);
  // The zero padding fixes the widths at 32 and 42 characters, and the object number makes each
  // key distinct: record 12345 gets the key /catalog/v2345/object-0000012345.
  for (long i = 0; i < count; ++i)
    std::fprintf(file, "-/catalog/v%04ld/object-%010ld\r\n+blob:%037ld\r\n", i % 10000, i,
                 i * 7919);
  // fclose reports a failure of the last flush, and the size check below catches bytes lost
  // earlier or a number that outgrew its padding.
  Expect(std::fclose(file) == 0, "cannot write " + path);
  Expect(FileBytes(path) == static_cast<long long>(kToolRecordBytes) * count,
         "record file size of " + path);
}

// Like WriteRecordFile, but each key comes twice and an empty line follows
// every second record: check has a note for every other line.
void WriteNotesFile(const std::string& path, long count) {
  FILE* file = std::fopen(path.c_str(), "w");
  Expect(file != nullptr, "cannot create " + path);
  for (long i = 0; i < count; ++i)
    std::fprintf(file, "-/catalog/v%04ld/object-%010ld\r\n+blob:%037ld\r\n%s", (i / 2) % 10000,
                 i / 2, i * 7919, i % 2 == 1 ? "\r\n" : "");
  Expect(std::fclose(file) == 0, "cannot write " + path);
}

// One record whose value is `valueBytes` bytes long, between two short
// ones.
void WriteLongValueFile(const std::string& path, size_t valueBytes) {
  FILE* file = std::fopen(path.c_str(), "w");
  Expect(file != nullptr, "cannot create " + path);
  const std::vector<char> piece(kMiB, 'v');
  std::fputs("-first\r\n+1\r\n-long\r\n+", file);
  for (size_t left = valueBytes; left > 0; left -= std::min(left, piece.size()))
    std::fwrite(piece.data(), 1, std::min(left, piece.size()), file);
  std::fputs("\r\n-last\r\n+2\r\n", file);
  Expect(std::fclose(file) == 0, "cannot write " + path);
}

// The usable size of the library's line buffer after it has read every
// line of `path`: what the library itself holds for the longest.
size_t LibraryLineBuffer(const std::string& path) {
  TQIndexMetaDataFile file;
  Expect(file.Open(path) == 0, "cannot open " + path);
  while (file.ReadLine() == 0) {
  }
  const size_t size = static_cast<size_t>(file.mSize);
  file.Close();
  return size;
}

}  // namespace

struct ToolCases::Files {
  long checkRecords;
  long loadRecords;
  std::string checkFile;   // checked and dumped
  std::string notesFile;   // checked, its keys in pairs
  std::string loadSource;  // dumped, and its dumps loaded
  std::string plainDump;
  std::string jsonDump;
  std::string loaded;  // the target of load, removed before each run
  std::string errors;  // standard error of the last run
  std::string pruningDir;
  size_t longValueBytes;
  std::string longValueFile;  // recovered
  std::string recovered;      // the target of recover
};

namespace {

// Runs the tool and throws unless it ends with `expected`; keeps its peak.
double RunToolExpecting(const std::string& name, const ToolCases::Files& files,
                        std::vector<std::string> args, int expected,
                        const std::string& output = "/dev/null") {
  // `args` is this call's own copy, so the caller's list can be used again for the next iteration.
  // After the insert, args[1] is the subcommand named in the message.
  args.insert(args.begin(), kToolPath);
  const ChildResult result = ChildRunner::Run({args, output, files.errors});
  // The message, with its read of the errors file, is built even when the status is right, but the
  // seconds were already taken, so this costs the result nothing.
  Expect(result.status == expected, name + ": tqindex " + args[1] + " ended with " +
                                        std::to_string(result.status) + ": " +
                                        FirstLineOf(files.errors));
  // A name seen for the first time starts at 0, and later runs can only raise its peak.
  size_t& peak = Peaks()[name];
  peak = std::max(peak, result.peakBytes);
  return result.seconds;
}

// The library's own walk of `path`, GetFirst and GetNext to the end, in
// this process: what the tool's cases are measured against.
TimedRun LibraryWalk(const std::string& path, long records) {
  return [path, records](const Workspace&) {
    std::string key, value;
    long walked = 0;
    Stopwatch watch;
    {
      TQIndexMetaDataFile file;
      Expect(file.Open(path) == 0, "cannot open " + path);
      for (int rc = file.GetFirst(key, value); rc == 0; rc = file.GetNext(key, value)) ++walked;
      file.Close();
    }
    const double seconds = watch.Seconds();
    Expect(walked == records,
           "the library's walk of " + path + " met " + std::to_string(walked) + " records");
    return seconds;
  };
}

TimedRun Tool(const std::string& name, const ToolCases::Files& files,
              std::vector<std::string> args) {
  // Name and arguments are copied into the run, while `files` stays a reference. The tool's output
  // goes to /dev/null, so no output file is written within the time.
  return [name, &files, args](const Workspace&) { return RunToolExpecting(name, files, args, 0); };
}

// load into a new file; the result must hold the dumped file's bytes.
TimedRun Load(const std::string& name, const ToolCases::Files& files, const std::string& input,
              const char* format) {
  return [name, &files, input, format](const Workspace&) {
    // Removing the last target and comparing the sizes both fall outside the returned seconds,
    // which cover the child alone. The comparison looks at sizes, not at contents.
    RemoveOutput(files.loaded);
    const double seconds = RunToolExpecting(
        name, files, {"load", "--no-sync", "--format", format, files.loaded, input}, 0);
    Expect(FileBytes(files.loaded) == FileBytes(files.loadSource),
           name + ": the loaded file differs in size from the dumped one");
    return seconds;
  };
}

// recover of the long value; the result must hold every byte of its input.
TimedRun RecoverLongValue(const std::string& name, const ToolCases::Files& files) {
  return [name, &files](const Workspace&) {
    RemoveOutput(files.recovered);
    const double seconds = RunToolExpecting(
        name, files, {"recover", "--no-sync", files.longValueFile, files.recovered}, 0);
    Expect(FileBytes(files.recovered) == FileBytes(files.longValueFile),
           name + ": the recovered file differs in size from its input");
    return seconds;
  };
}

}  // namespace

// The path is fixed when the benchmark is built, but the file may be gone or not executable by the
// time it runs.
bool ToolCases::Available() { return *kToolPath != '\0' && access(kToolPath, X_OK) == 0; }

// Register in bench/Main.cpp sets this on each tool benchmark, in place of the 9 repetitions that
// the default flags ask for.
int ToolCases::Repetitions() { return 3; }

ToolCases::ToolCases(const Workspace& ws) : files_(std::make_unique<Files>()) {
  Files& f = *files_;
  f.checkRecords = CountFromEnvironment("TQINDEX_BENCH_TOOL_RECORDS", kDefaultCheckRecords);
  f.loadRecords = CountFromEnvironment("TQINDEX_BENCH_LOAD_RECORDS", kDefaultLoadRecords);
  f.checkFile = ws.File("tool-check.idx");
  f.notesFile = ws.File("tool-notes.idx");
  f.loadSource = ws.File("tool-load-source.idx");
  f.plainDump = ws.File("tool-load-input.txt");
  f.jsonDump = ws.File("tool-load-input.json");
  f.loaded = ws.File("tool-loaded.idx");
  f.errors = ws.File("tool-errors.txt");
  f.pruningDir = ws.dir();
  f.longValueBytes =
      static_cast<size_t>(CountFromEnvironment("TQINDEX_BENCH_LONG_VALUE_MIB", 1024)) * kMiB;
  f.longValueFile = ws.File("tool-long-value.idx");
  f.recovered = ws.File("tool-recovered.idx");
  WriteRecordFile(f.checkFile, f.checkRecords);
  WriteRecordFile(f.loadSource, f.loadRecords);
  WriteNotesFile(f.notesFile, f.loadRecords);
  WriteLongValueFile(f.longValueFile, f.longValueBytes);
  const size_t libraryLine = LibraryLineBuffer(f.longValueFile);
  RunToolExpecting("make plain dump", f, {"dump", f.loadSource}, 0, f.plainDump);
  RunToolExpecting("make JSON dump", f, {"dump", "--json", f.loadSource}, 0, f.jsonDump);
  Peaks().clear();

  const std::string checked = Grouped(f.checkRecords) + " records";
  const std::string loaded = Grouped(f.loadRecords) + " records";
  const std::vector<std::string> pruning = {"prune-list", "--app-type", "61",
                                            "--cache",    "snap",       f.pruningDir};
  std::vector<std::string> pruningJson = pruning;
  pruningJson.push_back("--json");
  runs_ = {
      {"tool/library_walk", LibraryWalk(f.checkFile, f.checkRecords)},
      {"tool/library_walk_load_source", LibraryWalk(f.loadSource, f.loadRecords)},
      {"tool/dump", Tool("tool/dump", f, {"dump", f.checkFile})},
      {"tool/check", Tool("tool/check", f, {"check", f.checkFile})},
      {"tool/dump_json", Tool("tool/dump_json", f, {"dump", "--json", f.checkFile})},
      {"tool/dump_load_source", Tool("tool/dump_load_source", f, {"dump", f.loadSource})},
      {"tool/check_notes", Tool("tool/check_notes", f, {"check", f.notesFile})},
      {"tool/check_notes_json", Tool("tool/check_notes_json", f, {"check", "--json", f.notesFile})},
      {"tool/load_plain", Load("tool/load_plain", f, f.plainDump, "plain")},
      {"tool/load_json", Load("tool/load_json", f, f.jsonDump, "json")},
      {"tool/recover_long_value", RecoverLongValue("tool/recover_long_value", f)},
      {"tool/get_long_value", Tool("tool/get_long_value", f, {"get", f.longValueFile, "long"})},
      {"tool/dump_long_value", Tool("tool/dump_long_value", f, {"dump", f.longValueFile})},
      {"tool/dump_json_long_value",
       Tool("tool/dump_json_long_value", f, {"dump", "--json", f.longValueFile})},
      {"tool/prune_list", Tool("tool/prune_list", f, pruning)},
      {"tool/prune_list_json", Tool("tool/prune_list_json", f, pruningJson)},
  };
  const std::string notes = Grouped(f.loadRecords) + " records, half notes";
  ratios_ = {
      {"8 dump / walk, " + checked, "tool/dump", "tool/library_walk", 2.0},
      {"8 dump --json / walk, " + checked, "tool/dump_json", "tool/library_walk", 3.0},
      {"8 load / walk, " + loaded, "tool/load_plain", "tool/library_walk_load_source", 4.0},
      {"8 load JSON / walk, " + loaded, "tool/load_json", "tool/library_walk_load_source", 4.0},
      {"8 check / walk, " + checked, "tool/check", "tool/library_walk", 4.0},
      {"8 check --json / check, " + notes, "tool/check_notes_json", "tool/check_notes", 1.2},
      {"7 check / dump, " + checked, "tool/check", "tool/dump", 2.0},
      {"7 dump --json / dump, " + checked, "tool/dump_json", "tool/dump", 2.0},
      {"7 load / dump, " + loaded, "tool/load_plain", "tool/dump_load_source", 3.0},
      {"7 load JSON / plain, " + loaded, "tool/load_json", "tool/load_plain", 1.5},
      {"7 prune-list --json / plain, 1,000,000", "tool/prune_list_json", "tool/prune_list", 2.0},
  };
  const size_t distinctKeys = static_cast<size_t>(f.checkRecords);
  const std::string longValue = Grouped(static_cast<long>(f.longValueBytes / kMiB)) + " MiB";
  memory_ = {
      {"7 check peak, " + checked, "tool/check", 16 * distinctKeys + 16 * kMiB, ""},
      {"7 load plain peak, " + loaded, "tool/load_plain", 32 * kMiB + kToolRecordBytes, ""},
      {"7 load JSON peak, " + loaded, "tool/load_json", 32 * kMiB + kToolRecordBytes, ""},
      {"7 prune-list peak, 1,000,000 entries", "tool/prune_list", 16 * kMiB, ""},
      {"7 prune-list --json peak over plain", "tool/prune_list_json", 16 * kMiB, "tool/prune_list"},
      {"8 recover peak, value of " + longValue, "tool/recover_long_value", libraryLine + 16 * kMiB,
       ""},
      {"8 dump peak, " + checked, "tool/dump", 16 * kMiB, ""},
      {"8 dump --json peak, " + checked, "tool/dump_json", 16 * kMiB, ""},
      {"8 get peak, value of " + longValue, "tool/get_long_value", libraryLine + 16 * kMiB, ""},
      {"8 dump peak, value of " + longValue, "tool/dump_long_value", libraryLine + 16 * kMiB, ""},
      {"8 dump --json peak, value of " + longValue, "tool/dump_json_long_value",
       libraryLine + 16 * kMiB, ""},
  };
}

// Defined here, where Files is complete, because the unique_ptr cannot delete an incomplete type.
ToolCases::~ToolCases() = default;

namespace {

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  return text;
}

std::string Mebibytes(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  return text;
}

void PrintToolRow(std::ostream& out, const std::string& title, const std::string& measured,
                  const std::string& against, const std::string& ratio, const std::string& goal,
                  const std::string& met) {
  char line[320];
  std::snprintf(line, sizeof line, "| %-40s | %11s | %11s | %6s | %12s | %-4s |\n", title.c_str(),
                measured.c_str(), against.c_str(), ratio.c_str(), goal.c_str(), met.c_str());
  out << line;
}

size_t PeakOf(const std::string& run) {
  // find, unlike operator[], adds no entry for a run that has no peak; such a run gives 0.
  const auto found = Peaks().find(run);
  return found == Peaks().end() ? 0 : found->second;
}

}  // namespace

bool ToolCases::PrintTable(const CollectingReporter& reporter, std::ostream& out) const {
  bool allMet = true;
  out << "\nThe tool against the library's own walk of the same file and against its\n"
         "other subcommands, run side by side (the tool as child processes); times\n"
         "are the best repetition, peaks the largest resident set of any.\n\n";
  PrintToolRow(out, "tool case", "measured", "against", "ratio", "goal", "met");
  out << "|" << std::string(42, '-') << "|" << std::string(13, '-') << "|" << std::string(13, '-')
      << "|" << std::string(8, '-') << "|" << std::string(14, '-') << "|" << std::string(6, '-')
      << "|\n";
  for (const ToolRatio& r : ratios_) {
    std::string error;
    const double run = reporter.Best(r.run, &error);
    const double against = reporter.Best(r.against, &error);
    char goal[32], ratio[32];
    std::snprintf(goal, sizeof goal, "<= %g", r.goal);
    if (!error.empty() || run <= 0 || against <= 0) {
      PrintToolRow(out, r.title, error.empty() ? "not run" : "error", "-", "-", goal, "no");
      if (!error.empty()) out << "    " << error << "\n";
      allMet = false;
      continue;
    }
    std::snprintf(ratio, sizeof ratio, "%.2f", run / against);
    const bool met = run / against <= r.goal;
    allMet = allMet && met;
    PrintToolRow(out, r.title, Milliseconds(run), Milliseconds(against), ratio, goal,
                 met ? "yes" : "no");
  }
  for (const ToolMemory& m : memory_) {
    const size_t peak = PeakOf(m.run);
    const size_t base = m.against.empty() ? 0 : PeakOf(m.against);
    const size_t limit = base + m.limit;
    const bool met = peak > 0 && peak <= limit;
    allMet = allMet && met;
    PrintToolRow(out, m.title, Mebibytes(peak), m.against.empty() ? "-" : Mebibytes(base), "-",
                 "<= " + Mebibytes(limit), met ? "yes" : "no");
  }
  return allMet;
}

}  // namespace tqbench
