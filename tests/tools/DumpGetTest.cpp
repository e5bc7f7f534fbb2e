// dump and get: records read back, escaped, raw and in JSON, and their
// failures.
#include <nlohmann/json.hpp>

#include "Sanitizers.h"
#include "ToolTest.h"

namespace tqtest {
namespace {

#ifdef TQTEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class DumpGetTest : public ToolTest {};

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  for (const std::string& line : LinesOf(text)) lines.push_back(json::parse(line));
  return lines;
}

TEST_F(DumpGetTest, DumpWideShowsHeaderBytesAndTextOfValuesThatTheWideWriterStores) {
  const std::string file = dir_.File("wide.idx");
  WriteFile(file, RecordBytes("label",
                              "CBEDGFIHGr\xc3\xb6\xc3\x9f"
                              "e") +
                      RecordBytes("empty", "AAAAAAAA") + RecordBytes("short", "ABCDEFG") +
                      RecordBytes("bytes", "AAAAAAAAx\xff") + RecordBytes("cr", "AAAAAAAAa\rb") +
                      RecordBytes("bracket", "[12345678] hello"));
  EXPECT_TOOL_RESULT(RunTool({"dump", "--wide", file}), 0,
                     "label\t[12345678] Gr\xc3\xb6\xc3\x9f"
                     "e\n"
                     "empty\t[00000000]\n"
                     "short\tABCDEFG\n"
                     "bytes\tAAAAAAAAx\\xff\n"
                     "cr\tAAAAAAAAa\\rb\n"
                     "bracket\t\\x5b12345678] hello\n",
                     IsEmpty());

  const ToolResult dumped = RunTool({"dump", "--json", "--wide", file});
  ASSERT_EQ(dumped.status, 0) << dumped;
  EXPECT_EQ(JsonLines(dumped.out),
            (std::vector<json>{{{"key", "label"},
                                {"header", "12345678"},
                                {"text",
                                 "Gr\xc3\xb6\xc3\x9f"
                                 "e"}},
                               {{"key", "empty"}, {"header", "00000000"}, {"text", ""}},
                               {{"key", "short"}, {"value", "ABCDEFG"}},
                               {{"key", "bytes"},
                                {"value", "AAAAAAAAx\xef\xbf\xbd"},
                                {"value_bytes", "QUFBQUFBQUF4/w=="}},
                               {{"key", "cr"}, {"value", "AAAAAAAAa\rb"}},
                               {{"key", "bracket"}, {"value", "[12345678] hello"}}}));
}

// Text that is not UTF-8 shows as U+FFFD, and its exact bytes beside it.
TEST_F(DumpGetTest, DumpJsonCarriesEveryByteBesideTheReadableText) {
  const std::string file = dir_.File("bytes.idx");
  WriteFile(file, RecordBytes("k\xff",
                              "a\x80"
                              "b") +
                      RecordBytes("q\"\\", "\x01\x1f") + RecordBytes("", ""));
  const ToolResult result = RunTool({"dump", "--json", file});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(JsonLines(result.out), (std::vector<json>{{{"key", "k\xef\xbf\xbd"},
                                                       {"key_bytes", "a/8="},
                                                       {"value",
                                                        "a\xef\xbf\xbd"
                                                        "b"},
                                                       {"value_bytes", "YYBi"}},
                                                      {{"key", "q\"\\"}, {"value", "\x01\x1f"}},
                                                      {{"key", ""}, {"value", ""}}}));
}

// A pipe cannot seek; lines longer than the library's first buffer are read
// on from where they stopped.
// No JSON output holds a byte that drives a terminal or that a reader may
// take for a line's end.
TEST_F(DumpGetTest, DumpJsonEscapesEveryControlCharacterAndTheLineSeparators) {
  const std::string file = dir_.File("controls.idx");
  WriteFile(file, RecordBytes("c\x1b",
                              "\x7f\xc2\x85\xc2\x9b"
                              "31m\xe2\x80\xa8\xe2\x80\xa9\x01\t\xc2\xa0"));
  EXPECT_TOOL_RESULT(
      RunTool({"dump", "--json", file}), 0,
      "{\"key\":\"c\\u001b\",\"value\":\"\\u007f\\u0085\\u009b31m\\u2028\\u2029\\u0001\\t"
      "\xc2\xa0\"}\n",
      IsEmpty());
}

TEST_F(DumpGetTest, DumpReadsStandardInputForDash) {
  const std::string longValue(5000, 'v');
  ToolRun run;
  run.input = RecordBytes("a", "1") + "stray\r\n" + RecordBytes("long", longValue);
  EXPECT_TOOL_RESULT(RunTool({"dump", "-"}, run), 0, "a\t1\nlong\t" + longValue + "\n", IsEmpty());
}

TEST_F(DumpGetTest, DumpOfAnEmptyFilePrintsNothing) {
  const std::string file = dir_.File("empty.idx");
  WriteFile(file, "");
  EXPECT_TOOL_RESULT(RunTool({"dump", file}), 0, "", IsEmpty());
}

TEST_F(DumpGetTest, GetPrintsTheFirstRecordsValue) {
  const std::string file = dir_.File("catalog.idx");
  WriteFile(file, RecordBytes("a", "1") + RecordBytes("key", "first") +
                      RecordBytes("key", "second") + "-lonely\r\n");
  EXPECT_TOOL_RESULT(RunTool({"get", file, "key"}), 0, "first\n", IsEmpty());
  for (const char* missing : {"KEY", "lonely", "ke"}) {
    EXPECT_TOOL_RESULT(RunTool({"get", file, missing}), 1, "",
                       HasSubstr(file + ": no record with the key \"" + missing + "\""));
  }
}

TEST_F(DumpGetTest, ReadersReportAMissingFileWithTheSystemsReason) {
  const std::string missing = dir_.File("missing.idx");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", missing}, {"get", missing, "k"}, {"check", missing}}) {
    EXPECT_TOOL_RESULT(
        RunTool(args), 3, "",
        HasSubstr("tqindex: " + missing + ": cannot open for reading: No such file or directory"));
  }
}

// A line that begins with a zero byte ends reading with records behind it:
// dump prints what it read and get what it found, and both say where
// reading stopped, with exit 4. A run of zero bytes and line ends at the
// end holds nothing more, and leaves the statuses as they are.
TEST_F(DumpGetTest, ReadersExitFourWhenReadingStoppedBeforeTheEnd) {
  const std::string damaged = dir_.File("damaged.idx");
  const std::string behind = Bytes("\0\0\r\n") + RecordBytes("b", "2");
  WriteFile(damaged, RecordBytes("a", "1") + behind);
  const std::string stop = "reading stopped at offset 8, at a line that begins with a zero byte; " +
                           std::to_string(behind.size()) +
                           " bytes from there on are not read (run tqindex check)\n";
  EXPECT_TOOL_RESULT(RunTool({"dump", damaged}), 4, "a\t1\n", "tqindex: " + damaged + ": " + stop);
  EXPECT_TOOL_RESULT(RunTool({"get", damaged, "b"}), 4, "",
                     "tqindex: " + damaged + ": no record with the key \"b\" before " + stop);
  EXPECT_TOOL_RESULT(RunTool({"get", damaged, "a"}), 0, "1\n", IsEmpty());

  ToolRun piped;
  piped.input = ReadFile(damaged);
  EXPECT_TOOL_RESULT(RunTool({"dump", "-"}, piped), 4, "a\t1\n",
                     "tqindex: standard input: reading stopped at offset 8, at a line that begins "
                     "with a zero byte (run tqindex check)\n");
  // The endless source is read up to the longest line the readers hold:
  // natively less than a second, under an emulator or a sanitizer far more.
  if (!UnderEmulator() && !kSanitized) {
    const ToolResult endless =
        RunShell("tqindex dump - < /dev/zero; echo \"status $?\"", dir_.path());
    EXPECT_THAT(endless.out, HasSubstr("reading stopped at offset 0")) << endless;
    EXPECT_THAT(endless.out, HasSubstr("status 4\n")) << endless;
  }

  const std::string zeroTail = dir_.File("tail.idx");
  WriteFile(zeroTail, RecordBytes("a", "1") + std::string(5000, '\0') + "\r\n\n" + Bytes("\0\0"));
  EXPECT_TOOL_RESULT(RunTool({"dump", zeroTail}), 0, "a\t1\n", IsEmpty());
  EXPECT_TOOL_RESULT(RunTool({"get", zeroTail, "b"}), 1, "", HasSubstr("no record with the key"));
}

// Lines that the readers take without failing, but not as written: a zero
// byte inside a line ends its text there (a block of zeros can so join a
// key to the value of a record further on), and a last line without a line
// feed may be cut short. dump and get print what the readers give and exit
// 4 with one message naming the line, from a file and from a pipe alike;
// get is judged by the lines it read up to its key. Only the first such
// line is named, and none behind a line that ends reading.
TEST_F(DumpGetTest, ReadersExitFourWhenALineTheyTookIsNotAsWritten) {
  struct Case {
    std::string bytes;
    std::string dumped;
    std::string message;
    std::string misreadKey;  // get finds it, from the misread line or after
    std::string misreadValue;
    bool stops = false;  // at a line that ends reading
  } const cases[] = {
      {RecordBytes("a", "1") + Bytes("-b\0\0\0\0\0\0\0\0\0\0\0\0\r\n+3\r\n") +
           Bytes("-c\0\r\n+4\r\n"),
       "a\t1\nb\t3\nc\t4\n",
       "reading met a zero byte at offset 10, inside the line at offset 8: readers end the "
       "line's text there, so a record read from it may never have been written (run tqindex "
       "check)",
       "b", "3"},
      {RecordBytes("a", "1") + Bytes("-b\r\n+2\0\r\n"), "a\t1\nb\t2\n",
       "reading met a zero byte at offset 14, inside the line at offset 12", "b", "2"},
      {RecordBytes("a", "1") + "-b\r\n+long valu", "a\t1\nb\tlong valu\n",
       "the last line, at offset 12, ends without a line feed: its record may be cut short, or "
       "still being written (run tqindex check)",
       "b", "long valu"},
      {RecordBytes("a", "1") + "-b\r\n+2\r", "a\t1\nb\t2\n",
       "the last line, at offset 12, ends without a line feed", "b", "2"},
      {RecordBytes("a", "1") + RecordBytes("b", "2") + "-c", "a\t1\nb\t2\n",
       "the last line, at offset 16, ends without a line feed", "", ""},
      {RecordBytes("a", "1") + Bytes("\0\r\n-b\0x\r\n+2\r\n"), "a\t1\n",
       "reading stopped at offset 8, at a line that begins with a zero byte", "", "", true},
  };
  const std::string file = dir_.File("damaged.idx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteFile(file, c.bytes);
    ToolRun piped;
    piped.input = c.bytes;
    const std::string said = ": " + c.message;
    EXPECT_TOOL_RESULT(RunTool({"dump", file}), 4, c.dumped, HasSubstr(file + said));
    EXPECT_TOOL_RESULT(RunTool({"dump", "-"}, piped), 4, c.dumped,
                       HasSubstr("standard input" + said));
    const ToolResult json = RunTool({"dump", "--json", file});
    EXPECT_EQ(json.status, 4) << json;
    EXPECT_EQ(LinesOf(json.out).size(), LinesOf(c.dumped).size()) << json;
    EXPECT_THAT(json.err, HasSubstr(said));
    EXPECT_EQ(LinesOf(json.err).size(), 1u) << json;

    EXPECT_TOOL_RESULT(RunTool({"get", file, "a"}), 0, "1\n", IsEmpty());
    EXPECT_TOOL_RESULT(
        RunTool({"get", file, "zz"}), 4, "",
        HasSubstr(": no record with the key \"zz\"" + std::string(c.stops ? " before " : "; ")));
    if (!c.misreadKey.empty())
      EXPECT_TOOL_RESULT(RunTool({"get", file, c.misreadKey}), 4, c.misreadValue + "\n",
                         HasSubstr(file + said));
  }
}

// Standard output that cannot take the records fails the command, with the
// system's reason.
TEST_F(DumpGetTest, DumpIntoAFullDiskExitsThree) {
  const std::string file = dir_.File("catalog.idx");
  WriteFile(file, RecordBytes("a", "1"));
  ToolRun run;
  run.outputFile = "/dev/full";
  EXPECT_TOOL_RESULT(RunTool({"dump", file}, run), 3, "",
                     HasSubstr("tqindex: standard output: cannot write: No space left on device"));
}

}  // namespace
}  // namespace tqtest
