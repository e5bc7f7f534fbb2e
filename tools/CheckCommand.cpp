// tqindex check FILE|- [--json] [--strict] [--max-problems N]
#include <iterator>
#include <memory>

#include "Commands.h"
#include "Escaping.h"
#include "FileCheck.h"
#include "JsonText.h"
#include "LineSource.h"
#include "Progress.h"
#include "RawInput.h"
#include "ToolError.h"

namespace tqcli {

namespace {

// The plural is formed by a bare "s", so pass nouns that take one: 0 gives "0 lines", 1 gives "1
// line", 2 gives "2 lines".
std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Each problem goes out as it is found; only the summary waits for the end.
class CheckOutput {
 public:
  // The stream is held by reference and must outlive this object. The name is stored as given:
  // TextOutput passes it escaped, JsonOutput passes it raw.
  CheckOutput(std::string name, std::ostream& out) : name_(std::move(name)), out_(out) {}
  virtual ~CheckOutput() = default;
  virtual void Write(const Problem& problem) = 0;
  virtual void Finish(const CheckReport& report) = 0;

 protected:
  const std::string name_;  // as messages show it
  std::ostream& out_;
  // Scratch text shared by the methods and by the callbacks of the key pieces. Whatever it holds
  // must be written out before the next step clears it.
  std::string text_;
};

class TextOutput : public CheckOutput {
 public:
  TextOutput(const std::string& name, std::ostream& out) : CheckOutput(Escaped(name), out) {}

  void Write(const Problem& problem) override {
    text_.clear();
    text_ += name_ + ": line " + std::to_string(problem.line) + ", offset " +
             std::to_string(problem.offset) + ": " + problem.kind +
             (problem.note ? " (note): " : ": ") + problem.message + "\n";
    out_ << text_;
  }

  void Finish(const CheckReport& report) override {
    std::string summary = Counted(report.lines, "line") + ", " + Counted(report.records, "record") +
                          ", " + Counted(report.bytes, "byte") + ": ";
    // Notes do not spoil "clean": no problems and two notes end in "clean, 2 notes".
    summary += report.problems == 0 ? "clean" : Counted(report.problems, "problem");
    if (report.notes != 0) summary += ", " + Counted(report.notes, "note");
    if (report.stopped) summary += "; stopped there, the rest was not checked";
    out_ << name_ << ": " << summary << '\n';
  }
};

// One document whose "problems" array is written an element at a time.
class JsonOutput : public CheckOutput {
 public:
  // Opens the document and leaves its "problems" array open. Write adds the elements and Finish
  // closes both, so Finish must be called exactly once, after the last Write.
  JsonOutput(const std::string& name, std::ostream& out) : CheckOutput(name, out) {
    Json file = Json::object();
    SetBytes(file, "file", name);
    const std::string members = JsonLine(file);
    // Dropping the first and last character strips the braces of the one-line object, so
    // {"file":"a"} leaves "file":"a" to stand among the members written by hand.
    out_ << "{\n  " << members.substr(1, members.size() - 2) << ",\n  \"problems\": [";
  }

  void Write(const Problem& problem) override {
    Json entry = {{"kind", problem.kind},
                  {"note", problem.note},
                  {"line", problem.line},
                  {"offset", problem.offset},
                  {"message", problem.message}};
    if (problem.key) SetBytes(entry, "key", *problem.key);
    if (problem.otherLine) entry["other_line"] = *problem.otherLine;
    if (problem.bytesBehind) entry["bytes_behind"] = *problem.bytesBehind;
    if (problem.recordsBehind) entry["records_behind"] = *problem.recordsBehind;
    text_ = first_ ? "\n    " : ",\n    ";
    text_ += JsonLine(entry);
    out_ << text_;
    first_ = false;
  }

  void Finish(const CheckReport& report) override {
    const Json summary = {{"lines", report.lines},
                          {"records", report.records},
                          {"bytes", report.bytes},
                          {"clean", report.problems == 0},
                          {"problem_count", report.problems},
                          {"note_count", report.notes},
                          {"stopped", report.stopped}};
    const std::string members = JsonLine(summary);
    // If no problem was written, the bracket closes directly behind the opening one and gives
    // "[]"; otherwise it goes on its own line.
    out_ << (first_ ? "]" : "\n  ]") << ",\n  " << members.substr(1, members.size() - 2) << "\n}\n";
  }

 private:
  bool first_ = true;
};

// Feeds the lines in batches to the check, which reports through `output` while it runs. The loop
// ends when the input has no more lines or when the check has stopped, for example at the limit of
// problems.
CheckReport CheckInput(const RawInput& input, const CheckOptions& options, CheckOutput& output) {
  FileCheck check(
      input.descriptor(), input.name(),
      [&output](const Problem& problem) { output.Write(problem); }, options.mostProblems);
  LineSource lines(input.descriptor(), input.name());
  Progress progress("check", RegularFileSize(input.descriptor()));
  RawLine batch[64];
  while (!check.stopped()) {
    // Set anew before each batch, so that lines too long to be handed over whole still reach the
    // check through its watcher.
    lines.PassOverLongLines(true, check.longLineWatcher());
    const size_t count = lines.NextLines(batch, std::size(batch));
    if (count == 0) break;
    check.AddLines(batch, count);
    progress.Update(lines.bytesRead());
  }
  // The total of bytes read is known only once reading has ended, so it is handed over here.
  return check.Finish(lines.bytesRead());
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out) {
  const RawInput input(options.file, true);
  std::unique_ptr<CheckOutput> output;
  if (options.json)
    output = std::make_unique<JsonOutput>(input.name(), out);
  else
    output = std::make_unique<TextOutput>(input.name(), out);
  const CheckReport report = CheckInput(input, options, *output);
  output->Finish(report);
  // Two notes and no problem give success, but with --strict the same input gives the failing
  // status.
  const bool failed = report.problems != 0 || (options.strict && report.notes != 0);
  return failed ? kExitNotFound : kExitSuccess;
}

}  // namespace tqcli
