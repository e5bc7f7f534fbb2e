// The tool's memory at catalog scale, held to its bounds by the kernel: each
// run gets an address space no larger than its bound allows, plus room for
// the program itself, and must finish in it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::IsEmpty;

class MemoryBoundTest : public ToolTest {
 protected:
  void SetUp() override {
    if (UnderEmulator()) GTEST_SKIP() << "the limit would bound the emulator too";
    if (UnderSanitizer())
      GTEST_SKIP() << "the sanitizers reserve more address space than the bound";
  }
};

constexpr long kRecords = 1000000;
constexpr long kStrayLines = 300000;  // each a problem
constexpr long kMiB = 1L << 20;
// The program's own mappings: its code, its libraries, its stack.
constexpr long kProgramRoom = 16 * kMiB;

// `records` records of distinct keys, 80 bytes each, as a catalog holds.
void WriteCatalog(const std::string& path, long records) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  for (long i = 0; i < records; ++i)
    std::fprintf(file, "-/catalog/v%04ld/object-%010ld\r\n+blob:%037ld\r\n", i % 10000, i, i * 7);
  ASSERT_EQ(std::fclose(file), 0);
}

ToolRun Limited(long bytes) {
  ToolRun run;
  run.addressSpaceLimit = kProgramRoom + bytes;
  run.outputFile = "/dev/null";
  return run;
}

// 16 bytes for each distinct key and 16 MiB, whatever the file holds: a
// catalog of distinct keys, and a file of a million problems, whose report
// is written as it goes.
TEST_F(MemoryBoundTest, CheckStaysWithinSixteenBytesAKeyAndSixteenMebibytes) {
  const std::string catalog = dir_.File("catalog.idx");
  WriteCatalog(catalog, kRecords);
  const long bound = 16 * kRecords + 16 * kMiB;
  EXPECT_EQ(RunTool({"check", catalog}, Limited(bound)).status, 0);

  const std::string strays = dir_.File("strays.idx");
  std::string lines;
  for (long i = 0; i < kStrayLines; ++i) lines += "+\n";
  WriteFile(strays, lines);
  EXPECT_EQ(RunTool({"check", strays}, Limited(16 * kMiB)).status, 1);
  EXPECT_EQ(RunTool({"check", "--json", strays}, Limited(16 * kMiB)).status, 1);
}

// A value line or a line that is neither is read through, not held: what
// check says of it comes from its first byte, its first zero byte and
// whether its text is empty.
TEST_F(MemoryBoundTest, CheckHoldsNoLongLineThatIsNoKeyLine) {
  const std::string file = dir_.File("long.idx");
  const long value = 40 * kMiB;
  WriteFile(file, "-a\r\n+" + std::string(value, 'v') + std::string("\0z\r\n", 4) +
                      std::string(20 * kMiB, '\r') + "\r\n" + RecordBytes("b", "2"));
  ToolRun limited = Limited(16 * kMiB);
  limited.outputFile.reset();  // the report is small: collected
  const ToolResult result = RunTool({"check", "--json", file}, limited);
  ASSERT_EQ(result.status, 1) << result.err;
  const nlohmann::json problems = nlohmann::json::parse(result.out)["problems"];
  ASSERT_EQ(problems.size(), 2u) << result.out;
  EXPECT_EQ(problems[0]["kind"], "zero-in-line");
  EXPECT_THAT(problems[0]["message"].get<std::string>(),
              ::testing::HasSubstr("offset " + std::to_string(5 + value)));
  EXPECT_EQ(problems[1]["kind"], "empty-line");
  EXPECT_EQ(problems[1]["line"], 3);
}

// Long lines of every kind are read through, not held: a key line (its key
// taken as it streams past, read again where it lies, and written from
// there in the note that names it), and behind the end of reading a value
// line and a key line, of which only what the count of the records behind
// needs is kept.
TEST_F(MemoryBoundTest, CheckHoldsNoLongKeyLineNorAnyLongLineBehindTheEnd) {
  const std::string longText(40 * kMiB, 'k');  // more than the whole limit
  const std::string zeroLine("\0\n", 2);
  const struct {
    const char* what;
    std::string bytes;
    int zeroLine;
  } files[] = {
      {"a long key line, repeated",
       "-" + longText + "\r\n+1\r\n" + RecordBytes("a", "2") + "-" + longText + "\r\n+3\r\n" +
           zeroLine,
       7},
      {"long lines behind the end",
       RecordBytes("a", "1") + zeroLine + "-b\r\n+" + longText + "\r\n-" + longText + "\r\n+3\r\n",
       3},
  };
  const std::string file = dir_.File("long-lines.idx");
  for (const auto& tried : files) {
    WriteFile(file, tried.bytes);
    for (const bool fromPipe : {false, true}) {
      SCOPED_TRACE(std::string(tried.what) + (fromPipe ? ", from a pipe" : ", from the file"));
      ToolRun limited = Limited(16 * kMiB);
      limited.outputFile.reset();
      if (fromPipe) limited.input = tried.bytes;
      const ToolResult result = RunTool({"check", fromPipe ? "-" : file}, limited);
      ASSERT_EQ(result.status, 1) << result.err;
      // The repeated key's note names it: written as it is read again.
      const bool repeated = tried.zeroLine == 7;
      if (repeated) {
        EXPECT_THAT(result.out, ::testing::HasSubstr("duplicate-key (note): record \"" + longText +
                                                     "\" repeats the key of the record at line 1"));
      }
      const std::string end = result.out.substr(result.out.rfind(": line "));
      EXPECT_THAT(end, ::testing::StartsWith(": line " + std::to_string(tried.zeroLine) + ","));
      EXPECT_THAT(end, ::testing::HasSubstr(repeated ? "zero-line: " : "with 2 whole records"));
      EXPECT_THAT(end, ::testing::HasSubstr(repeated ? ": 1 problem, 1 note\n" : ": 1 problem\n"));
    }
  }
}

// A line longer than the readers' limit is passed over without being held
// up to the limit first: recover keeps the records around it, and check
// tells that reading fails there. The line is mostly a hole of the file.
constexpr off_t kTooLongLineBytes = off_t{2} << 30;  // the limit is a little less

// The record a -> 1, a key line of kTooLongLineBytes, mostly a hole of the
// file, and the record b -> 2.
void WriteFileWithTooLongLine(const std::string& file) {
  const std::string head = RecordBytes("a", "1") + "-";
  const std::string tail = "k\r\n" + RecordBytes("b", "2");
  const int descriptor = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::write(descriptor, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(descriptor, tail.data(), tail.size(),
                     static_cast<off_t>(head.size()) + kTooLongLineBytes - 4),
            static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::close(descriptor), 0);
}

TEST_F(MemoryBoundTest, RecoverAndCheckHoldNoLineLongerThanTheReadersLimit) {
  const std::string file = dir_.File("too-long.idx");
  const off_t lineBytes = kTooLongLineBytes;
  WriteFileWithTooLongLine(file);

  const ToolRun limited = Limited(16 * kMiB);
  const std::string out = dir_.File("out.idx");
  ToolRun recovering = limited;
  recovering.outputFile.reset();
  const ToolResult recovered = RunTool({"recover", "--no-sync", "--json", file, out}, recovering);
  ASSERT_EQ(recovered.status, 1) << recovered.err;
  const nlohmann::json report = nlohmann::json::parse(recovered.out);
  EXPECT_EQ(report["kept"], 2);
  ASSERT_EQ(report["passed_over"].size(), 1u);
  EXPECT_EQ(report["passed_over"][0]["kind"], "too-long");
  EXPECT_EQ(report["passed_over"][0]["length"], lineBytes);
  EXPECT_EQ(ReadFile(out), RecordBytes("a", "1") + RecordBytes("b", "2"));

  ToolRun checking = limited;
  checking.outputFile.reset();
  const ToolResult checked = RunTool({"check", "--json", file}, checking);
  ASSERT_EQ(checked.status, 1) << checked.err;
  const nlohmann::json problems = nlohmann::json::parse(checked.out)["problems"];
  ASSERT_EQ(problems.size(), 1u) << checked.out;
  EXPECT_EQ(problems[0]["kind"], "too-long");
  EXPECT_EQ(problems[0]["records_behind"], 1);
}

// dump and get judge a line's length before the library holds it: they
// stop at a line too long for it with exit 4 in 16 MiB, not after growing
// a buffer to the limit; get still finds a key before it.
TEST_F(MemoryBoundTest, DumpAndGetStopAtALineLongerThanTheReadersLimitWithoutHoldingIt) {
  const std::string file = dir_.File("too-long.idx");
  WriteFileWithTooLongLine(file);
  ToolRun limited = Limited(16 * kMiB);
  limited.outputFile.reset();
  const auto said = [&](const std::string& what) {
    return ::testing::AllOf(
        ::testing::StartsWith("tqindex: " + file + ": " + what +
                              "the line at offset 8 is longer than the "),
        ::testing::EndsWith(" bytes that the library's readers can hold; reading stopped there "
                            "(run tqindex check)\n"));
  };
  EXPECT_TOOL_RESULT(RunTool({"dump", file}, limited), 4, "a\t1\n", said(""));
  EXPECT_TOOL_RESULT(RunTool({"get", file, "b"}, limited), 4, "",
                     said("no record with the key \"b\"; "));
  EXPECT_TOOL_RESULT(RunTool({"get", file, "a"}, limited), 0, "1\n", IsEmpty());
}

// 32 MiB beyond the longest record, whatever the input's size: a million
// records into a new file, then appended to it, from plain and JSON input.
TEST_F(MemoryBoundTest, LoadStaysWithinThirtyTwoMebibytesBeyondItsLongestRecord) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer's allocator reserves more than the limit";
  const std::string catalog = dir_.File("catalog.idx");
  WriteCatalog(catalog, kRecords);
  const long bound = 32 * kMiB + 80;
  for (const char* format : {"plain", "json"}) {
    SCOPED_TRACE(format);
    const std::string dump = dir_.File("dump");
    ToolRun dumping;
    dumping.outputFile = dump;
    ASSERT_EQ(
        RunTool(format == std::string("json") ? std::vector<std::string>{"dump", "--json", catalog}
                                              : std::vector<std::string>{"dump", catalog},
                dumping)
            .status,
        0);
    const std::string loaded = dir_.File("loaded.idx");
    std::remove(loaded.c_str());
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(RunTool({"load", "--no-sync", loaded, dump}, Limited(bound)).status, 0);
    EXPECT_EQ(ReadFile(loaded), ReadFile(catalog) + ReadFile(catalog));
  }
}

// A long value is shown from where it lies in the library's line, a piece
// at a time, never held again, whole or escaped: get, dump and dump --json
// hold the library's line and 16 MiB, dump from a pipe too, and key lines
// that no value line follows, a short and a long one, lead the walk no
// further. The value's characters cross the pieces' ends at every offset
// of a sequence, and what dump writes loads back as the file's records.
TEST_F(MemoryBoundTest, DumpAndGetShowALongValueWithoutAnEscapedCopy) {
  const std::string unit = "a\\\xff\xe2\x80\xae";  // a, backslash, a stray byte, U+202E
  const long units = 64 * kMiB / static_cast<long>(unit.size());
  std::string value;
  value.reserve(static_cast<size_t>(units) * unit.size());
  for (long i = 0; i < units; ++i) value += unit;
  const std::string file = dir_.File("long.idx");
  const std::string records = RecordBytes("k", "1") + RecordBytes("long", value);
  const std::string stored = RecordBytes("k", "1") + "-s\r\nx\r\n-" + std::string(100, 's') +
                             "\r\nx\r\n" + RecordBytes("long", value);
  WriteFile(file, stored);
  const long line = static_cast<long>(value.size());

  ToolRun got = Limited(line + 16 * kMiB);
  got.outputFile = dir_.File("got");
  ASSERT_EQ(RunTool({"get", file, "long"}, got).status, 0);
  std::string shown;
  shown.reserve(static_cast<size_t>(units) * 12 + 1);
  for (long i = 0; i < units; ++i) shown += "a\\\\\\xff\\u{202e}";
  EXPECT_TRUE(ReadFile(*got.outputFile) == shown + "\n") << "get shows the value otherwise";
  std::remove(got.outputFile->c_str());
  shown.clear();
  shown.shrink_to_fit();

  for (const std::vector<std::string>& dump :
       {std::vector<std::string>{"dump", file}, {"dump", "--json", file}, {"dump", "-"}}) {
    SCOPED_TRACE(dump[1]);
    ToolRun dumped = Limited(line + 16 * kMiB);
    dumped.outputFile = dir_.File("dumped");
    if (dump.back() == "-") dumped.input = stored;
    ASSERT_EQ(RunTool(dump, dumped).status, 0);
    const std::string loaded = dir_.File("loaded.idx");
    std::remove(loaded.c_str());
    ASSERT_EQ(RunTool({"load", "--no-sync", loaded, *dumped.outputFile}).status, 0);
    EXPECT_TRUE(ReadFile(loaded) == records) << "the dump loads back as other records";
    std::remove(loaded.c_str());
    std::remove(dumped.outputFile->c_str());
  }
}

// recover holds a long record once: its value goes to the writer in the
// memory that held its line, however the reading buffer falls over it.
TEST_F(MemoryBoundTest, RecoverHoldsALongRecordOnce) {
  const long value = 64 * kMiB;
  std::string longValue(value, 'x');
  const std::string file = dir_.File("long.idx");
  WriteFile(file,
            RecordBytes("short", "1") + RecordBytes("long", longValue) + RecordBytes("last", "2"));
  const std::string out = dir_.File("out.idx");
  EXPECT_EQ(RunTool({"recover", "--no-sync", file, out}, Limited(value + 16 * kMiB)).status, 0);
  EXPECT_TRUE(ReadFile(out) == ReadFile(file)) << "recover kept the records otherwise";
}

// One record far longer than the rest holds the address space once, not
// once in the line read and again in the strings the writer takes: into a
// new file and appended to it, from a file and from a pipe (which cannot be
// read twice), plain and JSON.
TEST_F(MemoryBoundTest, LoadHoldsALongRecordOnce) {
  const long value = 64 * kMiB;
  // Built in place: the test's own copies of the record are its time.
  std::string longValue(value, 'x');
  longValue.front() = 'v';
  longValue.back() = '\\';
  const std::string stored =
      RecordBytes("short", "1") + RecordBytes("long", longValue) + RecordBytes("last", "2");
  const auto lines = [&longValue](const char* first, const char* before, const char* after,
                                  const char* last) {
    std::string text;
    text.reserve(longValue.size() + 128);
    text.append(first).append(before).append(longValue).append(after).append(last);
    return text;
  };
  // The long value ends with an escaped backslash: decoding shifts its end.
  std::string inputs[] = {
      lines("short\t1\n", "long\t", "\\\n", "last\t2\n"),
      lines("{\"key\":\"short\",\"value\":\"1\"}\n", "{\"key\":\"long\",\"value\":\"", "\\\"}\n",
            "{\"key\":\"last\",\"value\":\"2\"}\n")};
  const long bound = value + 40 * kMiB;
  for (std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 5));
    const std::string dump = dir_.File("dump");
    WriteFile(dump, input);
    const std::string loaded = dir_.File("loaded.idx");
    std::remove(loaded.c_str());
    EXPECT_EQ(RunTool({"load", "--no-sync", loaded, dump}, Limited(bound)).status, 0);
    std::remove(dump.c_str());
    ToolRun piped = Limited(bound);
    piped.input = std::move(input);
    EXPECT_EQ(RunTool({"load", "--no-sync", loaded, "-"}, piped).status, 0);
    const std::string got = ReadFile(loaded);
    EXPECT_TRUE(got.size() == 2 * stored.size() && got.compare(0, stored.size(), stored) == 0 &&
                got.compare(stored.size(), stored.size(), stored) == 0)
        << "the loaded file differs";
  }
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"loaded.idx"});
}

}  // namespace
}  // namespace tqtest
