// tqindex check FILE|- [--json]
#include <iterator>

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

CheckReport CheckInput(const RawInput& input) {
  LineSource lines(input.descriptor(), input.name());
  FileCheck check;
  Progress progress("check", RegularFileSize(input.descriptor()));
  RawLine batch[64];
  while (const size_t count = lines.NextLines(batch, std::size(batch))) {
    check.AddLines(batch, count);
    progress.Update(lines.bytesRead());
  }
  return check.Finish(lines.bytesRead());
}

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Summary(const CheckReport& report) {
  const std::string summary = Counted(report.lines, "line") + ", " +
                              Counted(report.records, "record") + ", " +
                              Counted(report.bytes, "byte") + ": ";
  if (report.problems.empty()) return summary + "clean";
  return summary + Counted(report.problems.size(), "problem");
}

void WriteText(const std::string& file, const CheckReport& report, std::ostream& out) {
  const std::string name = Escaped(file);
  std::string text;
  for (const Problem& problem : report.problems) {
    text.clear();
    text += name + ": line " + std::to_string(problem.line) + ", offset " +
            std::to_string(problem.offset) + ": " + problem.kind + ": " + problem.message + "\n";
    out << text;
  }
  out << name << ": " << Summary(report) << '\n';
}

Json ProblemJson(const Problem& problem) {
  Json entry = {{"kind", problem.kind},
                {"line", problem.line},
                {"offset", problem.offset},
                {"message", problem.message}};
  if (problem.key) SetBytes(entry, "key", *problem.key);
  if (problem.otherLine) entry["other_line"] = *problem.otherLine;
  if (problem.bytesBehind) entry["bytes_behind"] = *problem.bytesBehind;
  if (problem.recordsBehind) entry["records_behind"] = *problem.recordsBehind;
  return entry;
}

void WriteJson(const std::string& name, const CheckReport& report, std::ostream& out) {
  Json document = Json::object();
  SetBytes(document, "file", name);
  document.update({{"lines", report.lines},
                   {"records", report.records},
                   {"bytes", report.bytes},
                   {"clean", report.problems.empty()},
                   {"problems", Json::array()}});
  for (const Problem& problem : report.problems)
    document["problems"].push_back(ProblemJson(problem));
  out << JsonDocument(document) << '\n';
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out) {
  const RawInput input(options.file, true);
  const CheckReport report = CheckInput(input);
  if (options.json)
    WriteJson(input.name(), report, out);
  else
    WriteText(input.name(), report, out);
  return report.problems.empty() ? kExitSuccess : kExitNotFound;
}

}  // namespace tqcli
