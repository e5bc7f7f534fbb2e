// load: the records of a dump appended in one process, the round trips from
// dump and dump --json, and inputs refused before anything is appended.
#include "ToolTest.h"

namespace tqtest {
namespace {

class LoadTest : public ToolTest {};

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(LoadTest, WideJsonDumpLoadsBackByteForByte) {
  const std::string source = dir_.File("wide.idx");
  ASSERT_EQ(RunTool({"put", source, "w",
                     "Gr\xc3\xb6\xc3\x9f"
                     "e \xf0\x9f\x93\xa6",
                     "--wide", "0a0b0c0d"})
                .status,
            0);
  ASSERT_EQ(RunTool({"put", source, "plain", "AAAAAAAAx\xff"}).status, 0);
  const ToolResult dumped = RunTool({"dump", "--json", "--wide", source});
  ASSERT_EQ(dumped.status, 0) << dumped;
  ASSERT_THAT(dumped.out, HasSubstr("\"header\":\"0a0b0c0d\""));
  const std::string copy = dir_.File("copy.idx");
  WriteFile(dir_.File("dump.json"), dumped.out);
  EXPECT_TOOL_RESULT(RunTool({"load", copy, dir_.File("dump.json")}), 0, "", IsEmpty());
  EXPECT_EQ(ReadFile(copy), ReadFile(source));
}

TEST_F(LoadTest, LoadAppendsToAnExistingFile) {
  const std::string file = dir_.File("catalog.idx");
  WriteFile(file, RecordBytes("old", "kept"));
  ToolRun run;
  run.input = "a\t1\nb\\tc\td\\\\e\n{\t}\n";  // the last line has a key "{"
  EXPECT_TOOL_RESULT(RunTool({"load", file, "-", "--format", "plain"}, run), 0, "", IsEmpty());
  EXPECT_EQ(ReadFile(file), RecordBytes("old", "kept") + RecordBytes("a", "1") +
                                RecordBytes("b\tc", "d\\e") + RecordBytes("{", "}"));
}

// Each bad line names itself and its reason; the file is neither made nor
// changed.
TEST_F(LoadTest, LoadRefusesABadLineAnywhereAndAppendsNothing) {
  const std::string good = "a\t1\n";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {good + "no tab\n", "line 2: not a line of dump: no TAB between key and value"},
      {good + "a\tb\tc\n", "line 2: not a line of dump: value: unescaped TAB at byte offset 3"},
      {good + "a\\q\tb\n", "line 2: not a line of dump: key: unknown escape \\q at byte offset 1"},
      {good + "a\tb\\x4\n", "line 2: not a line of dump: value: \\x without two hex digits"},
      {good + "a\tb\\\n", "line 2: not a line of dump: value: backslash at the end"},
      {good + "\n", "line 2: not a line of dump: no TAB"},
      {good + "a\\n\tb\n", "line 2: key: holds a line feed"},
      {good + "a\tb\\x00c\n", "line 2: value: holds a zero byte"},
      {good + "a\\r\tb\n", "line 2: key: ends with a carriage return"},
      {good + "a\tb\r\n", "line 2: value: ends with a carriage return"},
      {"{\"key\":\"a\",\"value\":\"1\"}\n{\"key\":\"b\"}\n",
       "line 2: not a line of dump --json: no \"value\""},
      {"{\"key\":\"a\",\"value\":\"1\"}\nnot json\n",
       "line 2: not a line of dump --json: not valid JSON"},
      {"{\"key\":\"a\",\"value\":\"1\",\"size\":3}\n",
       "line 1: not a line of dump --json: unexpected member \"size\""},
      {"{\"key\":\"a\",\"value\":2}\n", "\"value\" is not a string"},
      {"{\"key\":\"a\",\"value_bytes\":\"a/8\"}\n", "\"value_bytes\" is not a base64 string"},
      {"{\"key\":\"a\",\"value\":\"x\\u0000y\"}\n", "line 1: value: holds a zero byte"},
      {"{\"key\":\"w\",\"header\":\"0000002a\"}\n", "needs both \"header\" and \"text\""},
      {"{\"key\":\"w\",\"header\":\"2a\",\"text\":\"t\"}\n", "\"header\" is not eight hex digits"},
      {"{\"key\":\"w\",\"header\":\"0000002a\",\"text\":\"a\\u0000\"}\n",
       "text: holds a zero character"},
  };
  const std::string missing = dir_.File("missing.idx");
  const std::string existing = dir_.File("existing.idx");
  WriteFile(existing, RecordBytes("old", "kept"));
  for (const Case& c : cases) {
    ToolRun run;
    run.input = c.input;
    for (const std::string& file : {missing, existing}) {
      EXPECT_TOOL_RESULT(RunTool({"load", file}, run), 2, "",
                         AllOf(HasSubstr("tqindex: standard input: line "), HasSubstr(c.message)));
    }
    EXPECT_FALSE(FileExists(missing)) << c.input;
    EXPECT_EQ(ReadFile(existing), RecordBytes("old", "kept")) << c.input;
  }
}

TEST_F(LoadTest, LoadNamesItsInputFileInMessages) {
  const std::string input = dir_.File("dump.txt");
  WriteFile(input, "a\t1\nb\n");
  EXPECT_TOOL_RESULT(RunTool({"load", dir_.File("out.idx"), input}), 2, "",
                     HasSubstr("tqindex: " + input + ": line 2: not a line of dump"));
  EXPECT_TOOL_RESULT(RunTool({"load", dir_.File("out.idx"), dir_.File("none")}), 3, "",
                     HasSubstr("none: cannot open for reading: No such file or directory"));
}

}  // namespace
}  // namespace tqtest
