// dump and get: reading records back, in text and JSON, and their failures.
#include <nlohmann/json.hpp>
#include <sstream>

#include "ToolTest.h"

namespace tqtest {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

class DumpTest : public ToolTest {
 protected:
  // Records around lines that pair into none (a stray value line, a key line
  // without its value line), an empty record, and values that do and do not
  // read as wide text.
  void SetUp() override {
    file_ = dir_.File("catalog.idx");
    WriteFile(file_, IndexRecord("client", "db01") + "+stray\r\n" + "-orphan\r\n\r\n" +
                         IndexRecord("volume", "V 7\tx") + IndexRecord("", "") +
                         IndexRecord("label",
                                     "CBEDGFIHGr\xc3\xb6\xc3\x9f"
                                     "e") +
                         IndexRecord("empty", "AAAAAAAA") + IndexRecord("short", "ABCDEFG"));
  }
  std::string file_;
};

TEST_F(DumpTest, PrintsEveryRecordInFileOrder) {
  EXPECT_TOOL_RESULT(RunTool({"dump", file_}), 0,
                     "client\tdb01\n"
                     "volume\tV 7\tx\n"
                     "\t\n"
                     "label\tCBEDGFIHGr\xc3\xb6\xc3\x9f"
                     "e\n"
                     "empty\tAAAAAAAA\n"
                     "short\tABCDEFG\n",
                     IsEmpty());
}

TEST_F(DumpTest, WideShowsHeaderBytesAndTextOfValuesThatStartWithEightLetters) {
  EXPECT_TOOL_RESULT(RunTool({"dump", "--wide", file_}), 0,
                     "client\tdb01\n"
                     "volume\tV 7\tx\n"
                     "\t\n"
                     "label\t[12345678] Gr\xc3\xb6\xc3\x9f"
                     "e\n"
                     "empty\t[00000000]\n"
                     "short\tABCDEFG\n",
                     IsEmpty());
}

TEST_F(DumpTest, JsonWritesOneObjectPerRecord) {
  const ToolResult plain = RunTool({"dump", "--json", file_});
  ASSERT_EQ(plain.status, 0) << plain;
  EXPECT_THAT(plain.err, IsEmpty());
  EXPECT_EQ(JsonLines(plain.out), (std::vector<json>{{{"key", "client"}, {"value", "db01"}},
                                                     {{"key", "volume"}, {"value", "V 7\tx"}},
                                                     {{"key", ""}, {"value", ""}},
                                                     {{"key", "label"},
                                                      {"value",
                                                       "CBEDGFIHGr\xc3\xb6\xc3\x9f"
                                                       "e"}},
                                                     {{"key", "empty"}, {"value", "AAAAAAAA"}},
                                                     {{"key", "short"}, {"value", "ABCDEFG"}}}));

  const ToolResult wide = RunTool({"dump", "--json", "--wide", file_});
  ASSERT_EQ(wide.status, 0) << wide;
  const std::vector<json> records = JsonLines(wide.out);
  ASSERT_EQ(records.size(), 6u) << wide;
  EXPECT_EQ(records[3], (json{{"key", "label"},
                              {"header", "12345678"},
                              {"text",
                               "Gr\xc3\xb6\xc3\x9f"
                               "e"}}));
  EXPECT_EQ(records[4], (json{{"key", "empty"}, {"header", "00000000"}, {"text", ""}}));
  EXPECT_EQ(records[5], (json{{"key", "short"}, {"value", "ABCDEFG"}}));
}

TEST_F(ToolTest, DumpJsonStaysValidForBytesThatAreNotUtf8) {
  const std::string file = dir_.File("bytes.idx");
  // A lone continuation byte, a truncated sequence, an overlong form, and
  // control characters and quotes that JSON must escape.
  WriteFile(file, IndexRecord("k\xff",
                              "a\x80"
                              "b") +
                      IndexRecord("t\xe2\x82", "\xc0\xaf") + IndexRecord("q\"\\", "\x01\x1f"));
  const ToolResult result = RunTool({"dump", "--json", file});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(JsonLines(result.out),
            (std::vector<json>{{{"key", "k\xef\xbf\xbd"},
                                {"value",
                                 "a\xef\xbf\xbd"
                                 "b"}},
                               {{"key", "t\xef\xbf\xbd"}, {"value", "\xef\xbf\xbd\xef\xbf\xbd"}},
                               {{"key", "q\"\\"}, {"value", "\x01\x1f"}}}));
}

TEST_F(ToolTest, DumpOfAnEmptyFilePrintsNothing) {
  const std::string file = dir_.File("empty.idx");
  WriteFile(file, "");
  EXPECT_TOOL_RESULT(RunTool({"dump", file}), 0, "", IsEmpty());
}

TEST_F(ToolTest, GetPrintsTheFirstRecordsValue) {
  const std::string file = dir_.File("catalog.idx");
  WriteFile(file,
            IndexRecord("a", "1") + IndexRecord("key", "first") + IndexRecord("key", "second"));
  EXPECT_TOOL_RESULT(RunTool({"get", file, "key"}), 0, "first\n", IsEmpty());
}

TEST_F(ToolTest, GetWithoutSuchKeyExitsOneNamingFileAndKey) {
  const std::string file = dir_.File("catalog.idx");
  WriteFile(file, IndexRecord("key", "value") + "-lonely\r\n");
  for (const char* missing : {"KEY", "lonely", "ke"}) {
    EXPECT_TOOL_RESULT(RunTool({"get", file, missing}), 1, "",
                       HasSubstr(file + ": no record with the key \"" + missing + "\""));
  }
}

// A missing file and a directory fail to open and to read; both report the
// system's reason and leave standard output empty.
TEST_F(ToolTest, ReadersReportFilesThatCannotBeReadWithExitThree) {
  const std::string missing = dir_.File("missing.idx");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"dump", missing}, missing + ": cannot open for reading: No such file or directory"},
      {{"get", missing, "k"}, missing + ": cannot open for reading: No such file or directory"},
      {{"dump", dir_.path()}, dir_.path() + ": cannot read: Is a directory"},
      {{"get", dir_.path(), "k"}, dir_.path() + ": cannot read: Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_TOOL_RESULT(RunTool(c.args), 3, "", HasSubstr("tqindex: " + c.message));
  }
}

}  // namespace
}  // namespace tqtest
