// dump and get: records read back, escaped, raw and in JSON, and their
// failures.
#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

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
                      RecordBytes("bytes", "AAAAAAAAx\xff") + RecordBytes("cr", "AAAAAAAAa\rb"));
  EXPECT_TOOL_RESULT(RunTool({"dump", "--wide", file}), 0,
                     "label\t[12345678] Gr\xc3\xb6\xc3\x9f"
                     "e\n"
                     "empty\t[00000000]\n"
                     "short\tABCDEFG\n"
                     "bytes\tAAAAAAAAx\\xff\n"
                     "cr\tAAAAAAAAa\\rb\n",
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
                               {{"key", "cr"}, {"value", "AAAAAAAAa\rb"}}}));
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
