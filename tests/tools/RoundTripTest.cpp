// dump then load: a file holding every storable byte reads back byte for
// byte, through plain and JSON output, with and without --wide.
#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Keys and values that hold every byte value the writer stores so that it
// reads back: all but zero and LF, and CR only where it is not the last.
std::string EveryByteFile() {
  std::string records;
  for (int first = 1; first < 256; first += 16) {
    std::string text;
    for (int byte = first; byte < first + 16 && byte < 256; ++byte)
      if (byte != '\n') text += static_cast<char>(byte);
    records += RecordBytes(text, text + "|") + RecordBytes("v" + text, text);
  }
  // Characters that plain output shows as \u{...}: a right-to-left override, a
  // line separator and a zero-width no-break space.
  records += RecordBytes("\xe2\x80\xae", "\xe2\x80\xa8x\xef\xbb\xbf");
  return records + RecordBytes("", "") + RecordBytes("\\", "\\x41\\t") +
         RecordBytes("\xc3\xa9t\xc3\xa9", "CBEDGFIHwide-looking");
}

class RoundTripTest : public ToolTest {
 protected:
  void SetUp() override {
    source_ = dir_.File("source.idx");
    WriteFile(source_, EveryByteFile());
  }
  // Dumps the source with `dumpArgs` and loads that into a new file.
  void ExpectRoundTrip(const std::vector<std::string>& dumpArgs) {
    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), dumpArgs.begin(), dumpArgs.end());
    args.push_back(source_);
    const ToolResult dumped = RunTool(args);
    ASSERT_EQ(dumped.status, 0) << dumped;
    const std::string copy = dir_.File("copy.idx");
    ToolRun run;
    run.input = dumped.out;
    EXPECT_TOOL_RESULT(RunTool({"load", copy}, run), 0, "", IsEmpty());
    EXPECT_EQ(ReadFile(copy), ReadFile(source_));
  }
  std::string source_;
};

TEST_F(RoundTripTest, PlainDumpLoadsBackByteForByte) { ExpectRoundTrip({}); }

TEST_F(RoundTripTest, JsonDumpLoadsBackByteForByte) { ExpectRoundTrip({"--json"}); }

// The wide-text records come back through the wide-text writer, and a byte
// string that looks like a wide-text value as a byte string.
TEST_F(RoundTripTest, WideDumpLoadsBackByteForByte) {
  const std::string source = dir_.File("wide.idx");
  ASSERT_EQ(RunTool({"put", source, "w",
                     "Gr\xc3\xb6\xc3\x9f"
                     "e \xf0\x9f\x93\xa6",
                     "--wide", "0a0b0c0d"})
                .status,
            0);
  ASSERT_EQ(RunTool({"put", source, "empty", "", "--wide", "00000000"}).status, 0);
  for (const char* value : {"AAAAAAAAx\xff", "[12345678] hello", "[0a0b0c0d]", "[x"})
    ASSERT_EQ(RunTool({"put", source, "plain", value, "--duplicate"}).status, 0);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "plain");
    const ToolResult dumped =
        RunTool(json ? std::vector<std::string>{"dump", "--json", "--wide", source}
                     : std::vector<std::string>{"dump", "--wide", source});
    ASSERT_EQ(dumped.status, 0) << dumped;
    ASSERT_THAT(dumped.out, HasSubstr(json ? "\"header\":\"0a0b0c0d\"" : "\t[0a0b0c0d] Gr"));
    const std::string copy = dir_.File(json ? "copy.json.idx" : "copy.idx");
    WriteFile(dir_.File("dump"), dumped.out);
    EXPECT_TOOL_RESULT(RunTool({"load", copy, dir_.File("dump")}), 0, "", IsEmpty());
    EXPECT_EQ(ReadFile(copy), ReadFile(source));
  }
}

}  // namespace
}  // namespace tqtest
