// tqindex check FILE|- [--json] [--strict] [--max-problems N]
#include <iterator>
#include <memory>

#include "check/FileCheck.h"
#include "commands/Commands.h"
#include "input/LineSource.h"
#include "input/RawInput.h"
#include "output/Base64.h"
#include "output/Escaping.h"
#include "output/JsonText.h"
#include "output/Progress.h"
#include "output/ToolError.h"
#include "output/Utf8.h"

namespace tqcli {

namespace {

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Each problem goes out as it is found; only the summary waits for the end.
class CheckOutput {
 public:
  // `strict`: notes fail the check too.
  CheckOutput(std::string name, std::ostream& out, bool strict)
      : name_(std::move(name)), out_(out), strict_(strict) {}
  virtual ~CheckOutput() = default;
  virtual void Write(const Problem& problem) = 0;
  virtual void Finish(const CheckReport& report) = 0;

  bool Failed(const CheckReport& report) const {
    return report.problems != 0 || (strict_ && report.notes != 0);
  }

 protected:
  // Failed for its notes alone, which the summary says.
  bool FailedForNotes(const CheckReport& report) const {
    return report.problems == 0 && Failed(report);
  }

  const std::string name_;  // as messages show it
  std::ostream& out_;
  std::string text_;
  const bool strict_;
};

class TextOutput : public CheckOutput {
 public:
  TextOutput(const std::string& name, std::ostream& out, bool strict)
      : CheckOutput(Escaped(name), out, strict) {}

  void Write(const Problem& problem) override {
    text_.clear();
    text_ += name_ + ": line " + std::to_string(problem.line) + ", offset " +
             std::to_string(problem.offset) + ": " + problem.kind +
             (problem.note ? " (note): " : ": ");
    if (!problem.longKey) {
      out_ << text_ << problem.message << '\n';
      return;
    }
    out_ << text_ << std::string_view(problem.message).substr(0, problem.keyAt);
    problem.keys->ForEachPiece(*problem.longKey, [this](std::string_view piece) {
      text_.clear();
      AppendEscaped(piece, &text_);
      out_ << text_;
    });
    out_ << std::string_view(problem.message).substr(problem.keyAt) << '\n';
  }

  void Finish(const CheckReport& report) override {
    std::string summary = Counted(report.lines, "line") + ", " + Counted(report.records, "record") +
                          ", " + Counted(report.bytes, "byte") + ": ";
    summary += report.problems == 0 ? "clean" : Counted(report.problems, "problem");
    if (report.notes != 0) summary += ", " + Counted(report.notes, "note");
    if (FailedForNotes(report)) summary += "; failed: --strict counts notes as problems";
    if (report.stopped) summary += "; stopped there, the rest was not checked";
    out_ << name_ << ": " << summary << '\n';
  }
};

// One document whose "problems" array is written an element at a time.
class JsonOutput : public CheckOutput {
 public:
  JsonOutput(const std::string& name, std::ostream& out, bool strict)
      : CheckOutput(name, out, strict) {
    text_ = "{\n  ";
    JsonMemberWriter(&text_).Bytes("file", name);
    out_ << text_ << ",\n  \"problems\": [";
  }

  void Write(const Problem& problem) override {
    text_ = first_ ? "\n    {" : ",\n    {";
    first_ = false;
    JsonMemberWriter members(&text_);
    members.Text("kind", problem.kind)
        .Boolean("note", problem.note)
        .Number("line", problem.line)
        .Number("offset", problem.offset);
    if (!problem.longKey) {
      members.Text("message", problem.message);
      if (problem.key) members.Bytes("key", *problem.key);
      AppendPlaceMembers(problem, members);
      out_ << text_ << '}';
      return;
    }
    out_ << text_ << ',';
    WriteLongKeyMembers(problem);
    text_.clear();
    JsonMemberWriter rest(&text_);
    AppendPlaceMembers(problem, rest);
    out_ << (rest.empty() ? "" : ",") << text_ << '}';
  }

  void Finish(const CheckReport& report) override {
    text_ = first_ ? "]" : "\n  ]";
    text_ += ",\n  ";
    JsonMemberWriter(&text_)
        .Number("lines", report.lines)
        .Number("records", report.records)
        .Number("bytes", report.bytes)
        .Boolean("clean", report.problems == 0)
        .Boolean("passed", !Failed(report))
        .Number("problem_count", report.problems)
        .Number("note_count", report.notes)
        .Boolean("stopped", report.stopped);
    out_ << text_ << "\n}\n";
  }

 private:
  // Where the problem's other parts are, when it tells.
  static void AppendPlaceMembers(const Problem& problem, JsonMemberWriter& members) {
    if (problem.otherLine) members.Number("other_line", *problem.otherLine);
    if (problem.bytesBehind) members.Number("bytes_behind", *problem.bytesBehind);
    if (problem.recordsBehind) members.Number("records_behind", *problem.recordsBehind);
  }

  // The text of `bytes` as a JSON string, without its quotes.
  void WriteStringPart(std::string_view bytes) {
    text_.clear();
    AppendJsonString(bytes, &text_);
    out_ << std::string_view(text_).substr(1, text_.size() - 2);
  }

  // "message", "key" and, for a key that is not UTF-8, "key_bytes", as the
  // key's pieces are read again, as JsonMemberWriter::Bytes would give them.
  void WriteLongKeyMembers(const Problem& problem) {
    const std::string_view message = problem.message;
    out_ << "\"message\":\"";
    WriteStringPart(message.substr(0, problem.keyAt));
    std::string escaped;
    problem.keys->ForEachPiece(*problem.longKey, [&](std::string_view piece) {
      escaped.clear();
      AppendEscaped(piece, &escaped);
      WriteStringPart(escaped);
    });
    WriteStringPart(message.substr(problem.keyAt));
    out_ << "\",\"key\":\"";
    bool valid = true;
    problem.keys->ForEachPiece(*problem.longKey, [&](std::string_view piece) {
      valid = valid && IsValidUtf8(piece);
      WriteStringPart(piece);
    });
    out_ << '"';
    if (valid) return;
    out_ << ",\"key_bytes\":\"";
    std::string carried;  // base64 takes three bytes at a time
    problem.keys->ForEachPiece(*problem.longKey, [&](std::string_view piece) {
      carried.append(piece);
      const size_t whole = carried.size() / 3 * 3;
      out_ << Base64Encode(std::string_view(carried).substr(0, whole));
      carried.erase(0, whole);
    });
    out_ << Base64Encode(carried) << '"';
  }

  bool first_ = true;
};

CheckReport CheckInput(const RawInput& input, const CheckOptions& options, CheckOutput& output) {
  FileCheck check(
      input.descriptor(), input.name(),
      [&output](const Problem& problem) { output.Write(problem); }, options.mostProblems);
  LineSource lines(input.descriptor(), input.name());
  Progress progress("check", RegularFileSize(input.descriptor()));
  RawLine batch[64];
  while (!check.stopped()) {
    lines.PassOverLongLines(true, check.longLineWatcher());
    const size_t count = lines.NextLines(batch, std::size(batch));
    if (count == 0) break;
    check.AddLines(batch, count);
    progress.Update(lines.bytesRead());
  }
  return check.Finish(lines.bytesRead());
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out) {
  const RawInput input(options.file, true);
  std::unique_ptr<CheckOutput> output;
  if (options.json)
    output = std::make_unique<JsonOutput>(input.name(), out, options.strict);
  else
    output = std::make_unique<TextOutput>(input.name(), out, options.strict);
  const CheckReport report = CheckInput(input, options, *output);
  output->Finish(report);
  return output->Failed(report) ? kExitNotFound : kExitSuccess;
}

}  // namespace tqcli
