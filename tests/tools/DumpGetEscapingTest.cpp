// dump and get of stored bytes that plain output escapes: control bytes,
// backslashes, text that is no UTF-8 and characters that hide or reorder
// text, and the raw bytes kept by --raw.
#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Escape {
  const char* what;
  std::string stored;
  std::string shown;
};

// A value as stored, and as plain output shows it.
const Escape kEscapes[] = {
    {"TAB", "a\tb", "a\\tb"},
    {"CR inside", "a\rb", "a\\rb"},
    {"terminal title sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"backslash", "C:\\data\\x41", "C:\\\\data\\\\x41"},
    {"DEL and other control bytes", "\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
    {"bytes that start no UTF-8", "bad\xff\xfe", "bad\\xff\\xfe"},
    {"a sequence cut short", "x\xe2\x82", "x\\xe2\\x82"},
    {"overlong form", "\xc0\xaf", "\\xc0\\xaf"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"C1 control character",
     "\xc2\x9b"
     "31m",
     "\\xc2\\x9b"
     "31m"},
    {"valid multibyte text", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
    {"right-to-left override and isolate",
     "a\xe2\x80\xae"
     "cod.exe\xe2\x81\xa6",
     "a\\u{202e}cod.exe\\u{2066}"},
    {"zero-width space, mark and no-break", "x\xe2\x80\x8by\xe2\x80\x8fz\xef\xbb\xbf",
     "x\\u{200b}y\\u{200f}z\\u{feff}"},
    {"line and paragraph separators",
     "1\xe2\x80\xa8"
     "2\xe2\x80\xa9",
     "1\\u{2028}2\\u{2029}"},
    // U+00AD, U+034F, U+061C, U+180E, U+2060, U+2064, U+3164, U+FE0F, U+E0041:
    // each made a key look like "volume"
    {"invisible characters and tags",
     "v\xc2\xado\xcd\x8fl\xd8\x9cu\xe1\xa0\x8em\xe2\x81\xa0\xe2\x81\xa4"
     "e\xe3\x85\xa4\xef\xb8"
     "\x8f\xf3\xa0\x81\x81",
     "v\\u{00ad}o\\u{034f}l\\u{061c}u\\u{180e}m\\u{2060}\\u{2064}e\\u{3164}\\u{fe0f}\\u{e0041}"},
    // U+200A, U+2010, U+2027, U+202F, U+2070, U+FEFE
    {"their neighbours, which stand as they are",
     "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbe",
     "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbe"},
};

class DumpGetEscapingTest : public ToolTest {
 protected:
  void SetUp() override {
    file_ = dir_.File("escapes.idx");
    std::string records;
    for (const Escape& escape : kEscapes) records += RecordBytes(escape.stored, escape.stored);
    WriteFile(file_, records);
  }
  std::string file_;
};

TEST_F(DumpGetEscapingTest, DumpEscapesKeysAndValuesAndRawKeepsTheirBytes) {
  std::string shown, raw;
  for (const Escape& escape : kEscapes) {
    shown += escape.shown + "\t" + escape.shown + "\n";
    raw += escape.stored + "\t" + escape.stored + "\n";
  }
  EXPECT_TOOL_RESULT(RunTool({"dump", file_}), 0, shown, IsEmpty());
  EXPECT_TOOL_RESULT(RunTool({"dump", "--raw", file_}), 0, raw, IsEmpty());
}

TEST_F(DumpGetEscapingTest, GetEscapesTheValueAndRawKeepsItsBytes) {
  for (const Escape& escape : kEscapes) {
    SCOPED_TRACE(escape.what);
    EXPECT_TOOL_RESULT(RunTool({"get", file_, escape.stored}), 0, escape.shown + "\n", IsEmpty());
    EXPECT_TOOL_RESULT(RunTool({"get", "--raw", file_, escape.stored}), 0, escape.stored + "\n",
                       IsEmpty());
  }
}

// JSON output escapes the same characters, as \\u escapes of UTF-16.
TEST_F(DumpGetEscapingTest, DumpJsonEscapesTheCharactersThatHideOrReorderText) {
  const std::string file = dir_.File("json.idx");
  WriteFile(file, RecordBytes("a\xe2\x80\xae"
                              "b",
                              "\xe2\x81\xa6x\xf3\xa0\x81\x81\xc2\x9f"));
  EXPECT_TOOL_RESULT(RunTool({"dump", "--json", file}), 0,
                     "{\"key\":\"a\\u202eb\",\"value\":\"\\u2066x\\udb40\\udc41\\u009f\"}\n",
                     IsEmpty());
}

// The key of the message is the caller's; its line feed is escaped too.
TEST_F(DumpGetEscapingTest, GetWithoutSuchKeyExitsOneNamingTheEscapedKey) {
  EXPECT_TOOL_RESULT(RunTool({"get", file_, "two\nlines\x1b"}), 1, "",
                     HasSubstr(file_ + ": no record with the key \"two\\nlines\\x1b\""));
}

}  // namespace
}  // namespace tqtest
