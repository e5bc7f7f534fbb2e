// dump then load: a file holding every storable byte reads back byte for
// byte, through plain and JSON output.
#include "ToolTest.h"

namespace tqtest {
namespace {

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

// The wide-text records come back through the wide-text writer.

}  // namespace
}  // namespace tqtest
