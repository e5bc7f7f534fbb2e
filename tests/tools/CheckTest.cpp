// check: one damaged file per kind of problem, with the lines and offsets
// reported, the summary, the exit statuses and the JSON document.
#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

class CheckTest : public ToolTest {};

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One reported problem, compared whole. Lines count from 1 and offsets from 0, and the offset is
// that of the line's first byte even when the trouble lies further in, as for a zero byte inside a
// line.
struct Found {
  std::string kind;
  int line;
  int offset;
  bool operator==(const Found& other) const {
    return kind == other.kind && line == other.line && offset == other.offset;
  }
};

// GoogleTest prints mismatched values through this operator. It finds it by argument-dependent
// lookup, so it must stay in the namespace of Found.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.kind << " at line " << found.line << ", offset " << found.offset;
}

struct Damage {
  const char* what;
  std::string bytes;
  int records;                  // as dump shows them
  // Compared in order with the report, so a row lists its problems in the order check writes them.
  std::vector<Found> problems;  // notes among them
  // Rows whose problems are all notes set this to 0; one real problem is enough for 1.
  int status = 1;
};

const Damage kDamages[] = {
    {"a torn last line", "-a\r\n+1\r\n-b\r\n+2", 2, {{"torn-line", 4, 12}}},
    {"a key line at the end", "-a\r\n+1\r\n-b\r\n", 1, {{"key-without-value", 3, 8}}},
    {"a stray value line", "+x\r\n-a\r\n+1\r\n", 1, {{"value-without-key", 1, 0}}},
    {"a line that is neither",
     "-a\r\n+1\r\nhello\r\n\r\n",
     1,
     {{"neither", 3, 8}, {"empty-line", 4, 15}}},
    {"a zero byte inside a line", Bytes("-a\r\n+1\0junk\r\n"), 1, {{"zero-in-line", 2, 4}}},
    {"a run of zero bytes",
     Bytes("-a\r\n+1\r\n\0\0\0\0-b\r\n+2\r\n-c\r\n+3\r\n"),
     1,
     {{"zero-line", 3, 8}}},
    {"a key line without value before a record",
     "-a\r\n-b\r\n+2\r\n",
     0,
     {{"key-without-value", 1, 0}, {"find-only", 2, 4}}},
    {"a record that only the walk returns",
     "-x\r\n-k\r\n-k\r\n+v\r\n",
     1,
     {{"key-without-value", 1, 0}, {"key-without-value", 2, 4}, {"walk-only", 3, 8}}},
    {"a repeated key", "-a\r\n+1\r\n-a\r\n+2\r\n", 2, {{"duplicate-key", 3, 8}}, 0},
    {"an empty line between records", "-a\r\n+1\r\n\r\n-b\r\n+2\r\n", 2, {{"empty-line", 3, 8}}, 0},
    {"a record that no reader returns",
     "-k\r\n-k\r\n+x\r\n",
     0,
     {{"key-without-value", 1, 0}, {"hidden-record", 2, 4}}},
    {"walk and lookup on different records",
     "-j\r\n-k\r\n+w\r\n-k\r\n+v\r\n",
     1,
     {{"key-without-value", 1, 0}, {"find-only", 2, 4}, {"duplicate-key", 4, 12}}},
    {"a program file",
     Bytes("\x7f"
           "ELF\x02\x01\0\0\n\0\0\0-k\r\n+v\r\n"),
     0,
     {{"neither", 1, 0}, {"zero-in-line", 1, 0}, {"zero-line", 2, 9}}},
};

// Keeps the report's order and takes notes along with problems. The report is const, so operator[]
// cannot add a member: "problems" must be there even when it is empty.
std::vector<Found> Problems(const json& report) {
  std::vector<Found> found;
  for (const json& problem : report["problems"])
    found.push_back({problem["kind"], problem["line"], problem["offset"]});
  return found;
}

TEST_F(CheckTest, CheckReportsEachKindOfDamageWithItsLineAndOffset) {
  for (const Damage& damage : kDamages) {
    const std::string file = dir_.File("damaged.idx");
    WriteFile(file, damage.bytes);
    const ToolResult result = RunTool({"check", "--json", file});
    EXPECT_EQ(result.status, damage.status) << damage.what << "\n" << result;
    const json report = json::parse(result.out);
    EXPECT_EQ(Problems(report), damage.problems) << damage.what << "\n" << result;
    EXPECT_EQ(report["records"], damage.records) << damage.what;
    EXPECT_EQ(report["bytes"], damage.bytes.size()) << damage.what;
    // The flag must agree with the exit status, so a report that holds only notes still counts as
    // clean.
    EXPECT_EQ(report["clean"], damage.status == 0) << damage.what;
  }
}

// Each key line's key made longer than check holds, so that keys that
// differed in their one byte now differ only in their last.
std::string WithLongKeys(const std::string& bytes, const std::string& prefix) {
  std::string lengthened;
  for (size_t at = 0; at < bytes.size();) {
    // One past the line's LF, or the end of the text for a torn last line: in a 14-byte text whose
    // last line starts at 12, find gives npos, min picks 13 and end is 14. The loop is not entered
    // for empty text, so size() - 1 cannot wrap.
    const size_t end = std::min(bytes.find('\n', at), bytes.size() - 1) + 1;
    // The prefix goes between the dash and the old key, so two keys are equal afterwards exactly
    // when they were before. Other lines are copied byte for byte, a torn end included.
    if (bytes[at] == '-')
      lengthened += "-" + prefix + bytes.substr(at + 1, end - at - 1);
    else
      lengthened += bytes.substr(at, end - at);
    at = end;
  }
  return lengthened;
}

// What check says of a file, whatever the length of its keys.
json Verdict(const json& report, size_t keyPrefix) {
  // Offsets and the byte total are left out because longer keys shift them; line numbers and
  // record counts stay the same.
  json verdict = {{"records", report["records"]}, {"clean", report["clean"]}};
  for (const json& problem : report["problems"]) {
    json entry = {{"kind", problem["kind"]}, {"line", problem["line"]}, {"note", problem["note"]}};
    for (const char* member : {"other_line", "records_behind"})
      if (problem.contains(member)) entry[member] = problem[member];
    if (problem.contains("key")) {
      // Cuts the added prefix off again, leaving the short key; a prefix of 0 changes nothing.
      // substr throws if the reported key is shorter than the prefix, so a key cut off in the
      // report fails the test.
      entry["key"] = problem["key"].get<std::string>().substr(keyPrefix);
      std::string message = problem["message"];
      // The key is the first quoted text in the message, so the prefix starts right after the
      // first quote. With a prefix of 3, record "kkka" becomes record "a".
      entry["message"] = message.erase(message.find('"') + 1, keyPrefix);
    }
    // The first push_back creates the array, so a report without problems yields a verdict without
    // this member.
    verdict["problems"].push_back(entry);
  }
  return verdict;
}

// Keys longer than the lines that check holds are taken as they stream past
// and compared where they lie: the verdicts are those of the short keys,
// from a file and from a pipe.
TEST_F(CheckTest, LongKeysGetTheVerdictsOfShortOnes) {
  const std::string prefix((1 << 20) + 1, 'k');  // one byte beyond the buffer
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    const std::string file = dir_.File("damaged.idx");
    WriteFile(file, damage.bytes);
    const ToolResult plain = RunTool({"check", "--json", file});
    WriteFile(file, WithLongKeys(damage.bytes, prefix));
    const ToolResult fromFile = RunTool({"check", "--json", file});
    ToolRun piped;
    // The pipe gets the same lengthened bytes as the file, so both runs must match the one
    // short-key verdict.
    piped.input = ReadFile(file);
    const ToolResult fromPipe = RunTool({"check", "--json", "-"}, piped);
    EXPECT_EQ(fromFile.status, plain.status) << fromFile.err;
    EXPECT_EQ(fromPipe.status, plain.status) << fromPipe.err;
    const json expected = Verdict(json::parse(plain.out), 0);
    EXPECT_EQ(Verdict(json::parse(fromFile.out), prefix.size()), expected);
    EXPECT_EQ(Verdict(json::parse(fromPipe.out), prefix.size()), expected);
  }
}

// Plain base64 with padding, the expected form of "key_bytes". For the two bytes 6b ff the group
// is 6bff00, whose digits 26, 63 and 60 give "a/8", and one "=" fills the fourth place.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    uint32_t group = 0;
    // Missing bytes count as zero. The cast to unsigned char matters: a negative char would spread
    // its sign bits over the whole group.
    for (size_t i = 0; i < 3; ++i)
      group = group << 8 | (at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0);
    // n remaining bytes give n + 1 digits, four at most: one byte leaves "==" at the end, two
    // leave "=".
    for (size_t i = 0; i < 4; ++i)
      text += i <= bytes.size() - at ? kDigits[(group >> (18 - 6 * i)) & 63] : '=';
  }
  return text;
}

// A long key that is not UTF-8 goes out as it is read again, in pieces: its
// two-byte characters, which the pieces' ends fall among, come out whole,
// and its bytes in base64 are the key's.
TEST_F(CheckTest, ALongKeyThatIsNotTextIsWrittenWhole) {
  // From one byte the key grows by two until it reaches 3 << 19, so it stops at 1572865 bytes,
  // well over the 1 << 20 that check holds.
  std::string key = "x";  // so that characters lie across the pieces' ends
  while (key.size() < (3 << 19)) key += "\xc3\xa9";  // é
  const std::string text = key;
  // \xff can never occur in UTF-8, while \x1b is valid text but a control character. The two are
  // expected to be written differently below.
  key += "\xff\x1b";
  const std::string file = dir_.File("long-key.idx");
  // The second record repeats the first one's key, which is only a note; hence status 0 and
  // exactly one entry to look at.
  WriteFile(file, RecordBytes(key, "1") + RecordBytes(key, "2"));
  const ToolResult plain = RunTool({"check", file});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("duplicate-key (note): record \"" + text +
                                   "\\xff\\x1b\" repeats the key of the record at line 1"));
  const ToolResult asJson = RunTool({"check", "--json", file});
  const json problem = json::parse(asJson.out)["problems"][0];
  // Only the invalid byte is replaced, by U+FFFD; the escape character survives as itself. The
  // exact bytes can be had from "key_bytes" alone, while the message shows both as \x escapes.
  EXPECT_EQ(problem["key"], text + "\ufffd\u001b");
  EXPECT_EQ(problem["key_bytes"], Base64(key));
  EXPECT_EQ(problem["other_line"], 1);
  EXPECT_EQ(problem["message"], "record \"" + text +
                                    "\\xff\\x1b\" repeats the key of the record at line 1: dump "
                                    "shows it, get finds the record at line 1 instead");
}

TEST_F(CheckTest, CheckSaysWhatLiesBehindTheEndOfReading) {
  const std::string file = dir_.File("zeros.idx");
  const std::string zeros(4096, '\0');
  WriteFile(file, RecordBytes("a", "1") + zeros + RecordBytes("b", "2") + RecordBytes("c", "3"));
  const ToolResult result = RunTool({"check", "--json", file});
  ASSERT_EQ(result.status, 1) << result;
  const json problem = json::parse(result.out)["problems"][0];
  EXPECT_EQ(problem["kind"], "zero-line");
  // Counted from the first zero to the end of the file: 4096 zeros and two records of 8 bytes
  // each.
  EXPECT_EQ(problem["bytes_behind"], 4096 + 16);
  // The zeros have no line feed, so the key line of "b" is the tail of the zero line. The record
  // is counted all the same.
  EXPECT_EQ(problem["records_behind"], 2);
}

TEST_F(CheckTest, CheckPrintsOneLinePerProblemAndASummary) {
  const std::string file = dir_.File("damaged.idx");
  // Lines start at 0, 4, 9, 15, 19, 23 and 27. The zero byte lies at 9 + 2 = 11, and the 3 dropped
  // bytes are the zero, the x and the CR. The second "-a" is no duplicate, as the first never got
  // a value. Both "a" and the torn "t" count as records.
  WriteFile(file, Bytes("-a\r\n-b\x1b\r\n+2\0x\r\n-a\r\n+3\r\n-t\r\n+cut"));
  EXPECT_TOOL_RESULT(
      RunTool({"check", file}), 1,
      file +
          ": line 1, offset 0: key-without-value: key line \"a\" is not followed by a value "
          "line\n" +
          file +
          ": line 2, offset 4: find-only: record \"b\\x1b\": dump does not show it (it "
          "drops the key line with the key line before it), get finds it\n" +
          file +
          ": line 3, offset 9: zero-in-line: a zero byte at offset 11 ends the line's "
          "text early (3 bytes from it to the line's end are dropped)\n" +
          file +
          ": line 7, offset 27: torn-line: the last line has no line feed (a write cut "
          "short?)\n" +
          file + ": 7 lines, 2 records, 31 bytes: 4 problems\n",
      IsEmpty());
}

TEST_F(CheckTest, CheckOfACleanFileExitsZero) {
  const std::string file = dir_.File("clean.idx");
  // Shapes that must raise nothing: an empty key with an empty value, and a CR inside a value,
  // which does not end the line. The sizes are 8 + 6 + 10 = 24 bytes.
  WriteFile(file, RecordBytes("a", "1") + RecordBytes("", "") + RecordBytes("b", "2\r3"));
  EXPECT_TOOL_RESULT(RunTool({"check", file}), 0, file + ": 6 lines, 3 records, 24 bytes: clean\n",
                     IsEmpty());
  WriteFile(file, "");
  EXPECT_TOOL_RESULT(RunTool({"check", file}), 0, file + ": 0 lines, 0 records, 0 bytes: clean\n",
                     IsEmpty());
}

TEST_F(CheckTest, CheckReadsStandardInputForDash) {
  ToolRun run;
  run.input = RecordBytes("a", "1") + "+x\r\n";
  const ToolResult result = RunTool({"check", "--json", "-"}, run);
  EXPECT_EQ(result.status, 1) << result;
  const json report = json::parse(result.out);
  EXPECT_EQ(report["file"], "standard input");
  EXPECT_EQ(Problems(report), (std::vector<Found>{{"value-without-key", 3, 8}}));
}

TEST_F(CheckTest, CheckJsonCarriesKeysThatAreNotText) {
  const std::string file = dir_.File("keys.idx");
  WriteFile(file, "-k\xff\r\n");
  const ToolResult result = RunTool({"check", "--json", file});
  ASSERT_EQ(result.status, 1) << result;
  const json problem = json::parse(result.out)["problems"][0];
  // The three bytes are U+FFFD in UTF-8, standing for \xff.
  EXPECT_EQ(problem["key"], "k\xef\xbf\xbd");
  EXPECT_EQ(problem["key_bytes"], "a/8=");
  EXPECT_THAT(problem["message"].get<std::string>(), HasSubstr("\"k\\xff\""));
}

// Empty lines and repeated keys are the writers' own shapes: notes, which
// fail the check only with --strict. What recover writes holds no problem,
// so check, recover, check ends clean.
TEST_F(CheckTest, NotesFailOnlyWithStrictAndARecoveredFileIsClean) {
  const std::string file = dir_.File("shared.idx");
  const std::string out = dir_.File("recovered.idx");
  // Mixes notes (empty lines, a repeated key) with real damage: a key line that has no value and a
  // value with zero bytes in it. Of the three values only the two under "a" reach the recovered
  // file, 4 lines of 4 bytes; their repeated key remains as a note.
  WriteFile(file, Bytes("-a\r\n+1\r\n\r\n-a\r\n+2\r\n-cut\r\n\r\n-b\r\n+3\0\0\r\n"));
  EXPECT_EQ(RunTool({"check", file}).status, 1);
  RunTool({"recover", file, out});
  const ToolResult recovered = RunTool({"check", out});
  EXPECT_TOOL_RESULT(recovered, 0,
                     out +
                         ": line 3, offset 8: duplicate-key (note): record \"a\" repeats the key "
                         "of the record at line 1: dump shows it, get finds the record at line "
                         "1 instead\n" +
                         out + ": 4 lines, 2 records, 16 bytes: clean, 1 note\n",
                     IsEmpty());
  // The same file that just passed with status 0 now fails, on its one note alone.
  EXPECT_EQ(RunTool({"check", "--strict", out}).status, 1);
  WriteFile(file, RecordBytes("a", "1") + "\r\n" + RecordBytes("b", "2"));
  EXPECT_EQ(RunTool({"check", file}).status, 0);
  EXPECT_EQ(RunTool({"check", "--strict", file}).status, 1);
}

TEST_F(CheckTest, MaxProblemsStopsAtThatManyProblems) {
  const std::string file = dir_.File("strays.idx");
  WriteFile(file, "\r\n+1\r\n+2\r\n+3\r\n");
  EXPECT_TOOL_RESULT(
      RunTool({"check", "--max-problems", "2", file}), 1,
      file + ": line 1, offset 0: empty-line (note): empty line, which every reader passes over\n" +
          file +
          ": line 2, offset 2: value-without-key: value line without a key line before it\n" +
          file +
          ": line 3, offset 6: value-without-key: value line without a key line before it\n" +
          file +
          ": 3 lines, 0 records, 10 bytes: 2 problems, 1 note; stopped there, the rest was "
          "not checked\n",
      IsEmpty());
  const json report = json::parse(RunTool({"check", "--json", "--max-problems", "1", file}).out);
  EXPECT_EQ(report["problem_count"], 1);
  EXPECT_EQ(report["stopped"], true);
  EXPECT_EQ(report["problems"].size(), 2u);  // the note and one problem
}

// The summary says why --strict fails a file without problems, and a count
// out of range names its range in whole numbers.
TEST_F(CheckTest, StrictAndMaxProblemsSayWhyTheyRefuse) {
  const std::string file = dir_.File("noted.idx");
  WriteFile(file, RecordBytes("a", "1") + "\r\n");
  EXPECT_TOOL_RESULT(RunTool({"check", "--strict", file}), 1,
                     file +
                         ": line 3, offset 8: empty-line (note): empty line, which every reader "
                         "passes over\n" +
                         file +
                         ": 3 lines, 1 record, 10 bytes: clean, 1 note; failed: --strict "
                         "counts notes as problems\n",
                     IsEmpty());
  EXPECT_EQ(RunTool({"check", file}).out.find("--strict"), std::string::npos);
  for (const bool strict : {false, true}) {
    std::vector<std::string> args = {"check", "--json", file};
    if (strict) args.push_back("--strict");
    const ToolResult checked = RunTool(args);
    EXPECT_EQ(checked.status, strict ? 1 : 0) << checked;
    const json report = json::parse(checked.out);
    EXPECT_EQ(report["clean"], true);
    EXPECT_EQ(report["passed"], !strict);
  }
  for (const char* count : {"0", "-1", "1.5", "x", "18446744073709551616"})
    EXPECT_TOOL_RESULT(RunTool({"check", "--max-problems", count, file}), 2, "",
                       "tqindex: --max-problems: \"" + std::string(count) +
                           "\" is not a whole number from 1 to 18446744073709551615\n");
  EXPECT_EQ(RunTool({"check", "--max-problems", "18446744073709551615", file}).status, 0);
}

}  // namespace
}  // namespace tqtest
