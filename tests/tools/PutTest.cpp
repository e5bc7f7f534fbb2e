// put: appending records, wide text, refused arguments and failed writes;
// and the round trip through dump --json.
#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

// The tests run `tqindex put` on files in the fixture's folder and compare the bytes on disk with
// those RecordBytes builds, so the stored format is checked without the program's own reader.
// Reading back through get and dump comes on top of that. Expected statuses are 0 for an appended
// record, 2 for a refused argument and 3 when the system will not open or write the file. On both
// failures the file must stay byte for byte as it was.
class PutTest : public ToolTest {};

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST_F(PutTest, PutAppendsToAnExistingFileAndMakesAMissingOne) {
  const std::string existing = dir_.File("existing.idx");
  WriteFile(existing, RecordBytes("old", "kept"));
  EXPECT_TOOL_RESULT(RunTool({"put", existing, "doc", "42"}), 0, "", IsEmpty());
  EXPECT_EQ(ReadFile(existing), RecordBytes("old", "kept") + RecordBytes("doc", "42"));

  // Empty key and value are a valid record, and a new file holds that record and nothing before
  // it.
  const std::string fresh = dir_.File("fresh.idx");
  EXPECT_TOOL_RESULT(RunTool({"put", fresh, "", ""}), 0, "", IsEmpty());
  EXPECT_EQ(ReadFile(fresh), RecordBytes("", ""));
}

// A second record of a key is one that get and the library's lookup never
// return: put refuses it unless told, whether the value is text or wide,
// and the key counts as the lookup reads it.
TEST_F(PutTest, PutOfAKeyAlreadyInTheFileIsRefusedUnlessDuplicateIsGiven) {
  const std::string file = dir_.File("catalog.idx");
  const std::string held = RecordBytes("client", "db01") + RecordBytes("volume", "VOL-7");
  const std::string refusal =
      "tqindex: the key is already in " + file + "; readers keep finding its first value";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string appended;
  } const cases[] = {
      {{"client", "db02"}, 1, ""},
      {{"volume", "VOL-8", "--wide", "0000002a"}, 1, ""},
      {{"client", "db02", "--duplicate"}, 0, RecordBytes("client", "db02")},
      {{"clien", "db02"}, 0, RecordBytes("clien", "db02")},
      {{"client ", "db02"}, 0, RecordBytes("client ", "db02")},
  };
  for (const Case& c : cases) {
    WriteFile(file, held);
    std::vector<std::string> args = {"put", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, c.status) << c.args[0] << result;
    EXPECT_EQ(result.err,
              c.status == 0 ? "" : refusal + " (--duplicate appends it all the same)\n");
    EXPECT_EQ(ReadFile(file), held + c.appended) << c.args[0];
  }
  // A record of the key cut short at the end is no record: the append cuts
  // it off.
  WriteFile(file, held + "-torn\r\n+x");
  EXPECT_EQ(RunTool({"put", "-q", file, "torn", "v"}).status, 0);
  EXPECT_EQ(ReadFile(file), held + RecordBytes("torn", "v"));
}

// A torn record or a power loss's zero bytes at the end are cut before the
// append, and put and load say where, unless -q.
TEST_F(PutTest, PutAndLoadSayWhereTheyCutTheFilesEnd) {
  const std::string kept = RecordBytes("old", "kept");
  // The cut is expected to start where the kept record ends and to take the whole tail: 14 bytes
  // for the torn record, 4096 for the zeros.
  const struct {
    const char* name;
    std::string tail;
  } tails[] = {{"a torn record", "-torn\r\n+cut sh"}, {"zero bytes", std::string(4096, '\0')}};
  for (const auto& tail : tails) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(tail.name) + (quiet ? ", -q" : ""));
      // Every combination gets files of its own, because a run repairs its file and a second one
      // would find nothing to cut.
      const std::string put = dir_.File(std::string("put-") + (quiet ? "q-" : "") + tail.name);
      WriteFile(put, kept + tail.tail);
      const std::string load = put + ".load";
      WriteFile(load, kept + tail.tail);
      const std::string said = ": cut " + std::to_string(tail.tail.size()) + " bytes at offset " +
                               std::to_string(kept.size()) + " before appending";
      std::vector<std::string> putArgs = {"put", put, "doc", "42"};
      std::vector<std::string> loadArgs = {"load", load};
      if (quiet) {
        putArgs.insert(putArgs.begin(), "-q");
        loadArgs.insert(loadArgs.begin(), "-q");
      }
      // load is given no input file, so it takes its line from standard input.
      ToolRun input;
      input.input = "doc\t42\n";
      if (quiet) {
        EXPECT_TOOL_RESULT(RunTool(putArgs), 0, "", IsEmpty());
        EXPECT_TOOL_RESULT(RunTool(loadArgs, input), 0, "", IsEmpty());
      } else {
        EXPECT_TOOL_RESULT(RunTool(putArgs), 0, "", HasSubstr("tqindex: " + put + said));
        EXPECT_TOOL_RESULT(RunTool(loadArgs, input), 0, "", HasSubstr("tqindex: " + load + said));
      }
      // -q changes what is said, not what is done: the tail is gone and the record appended in
      // both cases.
      EXPECT_EQ(ReadFile(put), kept + RecordBytes("doc", "42"));
      EXPECT_EQ(ReadFile(load), kept + RecordBytes("doc", "42"));
    }
  }
}

// The header's bytes in the order given, whatever the machine's byte order;
// the text as UTF-8 with its line breaks turned into spaces.
TEST_F(PutTest, PutWideStoresHeaderLettersAndUtf8Text) {
  const std::string file = dir_.File("wide.idx");
  struct Case {
    std::string header;
    std::string value;
    std::string stored;
  };
  const Case cases[] = {
      {"12345678", "caf\xc3\xa9", "CBEDGFIHcaf\xc3\xa9"},
      {"ffFFffFF", "", "PPPPPPPP"},
      {"00000001", "a\nb\r\nc", "AAAAAABAa b  c"},
      {"0000002a", "\xf0\x9f\x93\xa6 \xe2\x82\xac", "AAAAAAKC\xf0\x9f\x93\xa6 \xe2\x82\xac"},
  };
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_TOOL_RESULT(RunTool({"put", file, "w" + c.header, c.value, "--wide", c.header}), 0, "",
                       IsEmpty());
    expected += RecordBytes("w" + c.header, c.stored);
  }
  EXPECT_EQ(ReadFile(file), expected);
}

// Every refused argument names itself, exits 2 and leaves the file alone: a
// missing one is not made, an existing one keeps its bytes.
TEST_F(PutTest, PutRefusesBadArgumentsBeforeTouchingTheFile) {
  const std::string missing = dir_.File("missing.idx");
  const std::string existing = dir_.File("existing.idx");
  WriteFile(existing, RecordBytes("old", "kept"));
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  };
  // KEY follows the same rules with and without --wide. "key\r\n" is reported for its line feed,
  // as it does not end with the CR. The UTF-8 cases are a stray byte, an overlong form, a
  // surrogate, a code point above U+10FFFF and a sequence broken off; the offset is where the bad
  // sequence starts, so "a\xe2\x82" gives 1.
  const Case cases[] = {
      {{"key", "two\nlines"}, "VALUE: holds a line feed"},
      {{"two\nlines", "value"}, "KEY: holds a line feed"},
      {{"two\nlines", "value", "--wide", "00000000"}, "KEY: holds a line feed"},
      {{"key\r", "value"}, "KEY: ends with a carriage return, which reading would remove"},
      {{"key\r\n", "value"}, "KEY: holds a line feed"},
      {{"key", "value\r"}, "VALUE: ends with a carriage return"},
      {{"key\r", "value", "--wide", "00000000"}, "KEY: ends with a carriage return"},
      {{"k", "v", "--wide", "1234567"}, "--wide: \"1234567\" is not eight hex digits"},
      {{"k", "v", "--wide", "123456789"}, "--wide: \"123456789\" is not eight hex digits"},
      {{"k", "v", "--wide", "0x123456"}, "--wide: \"0x123456\" is not eight hex digits"},
      {{"k", "v", "--wide", ""}, "--wide: \"\" is not eight hex digits"},
      {{"k", "ok\xff", "--wide", "00000000"}, "VALUE: is not valid UTF-8 (at byte offset 2)"},
      {{"k", "\xc0\xaf", "--wide", "00000000"}, "VALUE: is not valid UTF-8 (at byte offset 0)"},
      {{"k", "\xed\xa0\x80", "--wide", "00000000"}, "VALUE: is not valid UTF-8 (at byte offset 0)"},
      {{"k", "\xf4\x90\x80\x80", "--wide", "00000000"},
       "VALUE: is not valid UTF-8 (at byte offset 0)"},
      {{"k", "a\xe2\x82", "--wide", "00000000"}, "VALUE: is not valid UTF-8 (at byte offset 1)"},
  };
  for (const Case& c : cases) {
    for (const std::string& file : {missing, existing}) {
      std::vector<std::string> args = {"put", file};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      EXPECT_TOOL_RESULT(RunTool(args), 2, "", HasSubstr("tqindex: " + c.message));
    }
    EXPECT_FALSE(FileExists(missing)) << c.message;
    EXPECT_EQ(ReadFile(existing), RecordBytes("old", "kept")) << c.message;
  }
}

// A record that would take the file past its size limit is refused whole,
// not cut where the limit falls; so is a wide-text one. The signal of the
// limit (its default kills) ends nothing: put and recover report the
// system's reason, and recover leaves OUT and its folder as they were.
TEST_F(PutTest, TheFileSizeLimitFailsPutAndRecoverWithExitThreeAndNothingCut) {
  const std::string file = dir_.File("full.idx");
  WriteFile(file, RecordBytes("old", "kept"));
  ToolRun run;
  // The file is already within 20 bytes, but neither new record fits: the first value alone has 29
  // bytes, and the wide one needs 8 header letters and 5 bytes of text besides its key.
  run.fileSizeLimit = 20;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"put", file, "key", "a value too long for the file"},
        {"put", file, "key", "t\xc3\xa9xt", "--wide", "01020304"}}) {
    EXPECT_TOOL_RESULT(RunTool(args, run), 3, "",
                       "tqindex: " + file + ": cannot write: File too large\n");
    EXPECT_EQ(ReadFile(file), RecordBytes("old", "kept"));
  }

  // Keys and values alone come to 2090 bytes, so the recovered copy passes the one-block limit
  // below whether the shell counts a block as 512 or 1024 bytes. The file itself is written before
  // the limit applies.
  const std::string big = dir_.File("big.idx");
  std::string records;
  for (int i = 0; i < 200; ++i) records += RecordBytes("key" + std::to_string(i), "value");
  WriteFile(big, records);
  // The shell prints each status, which tells an orderly exit from a death by signal: that would
  // show as a number above 128 instead of 3. The 2000-digit value makes put exceed the limit as
  // well.
  const ToolResult limited = RunShell(
      "ulimit -f 1; tqindex put full.idx key \"$(printf '%02000d' 0)\"; echo \"status $?\"; "
      "tqindex recover big.idx out.idx; echo \"status $?\"",
      dir_.path());
  EXPECT_THAT(limited.out,
              StartsWith("tqindex: full.idx: cannot write: File too large\nstatus 3\n"))
      << limited;
  EXPECT_THAT(limited.out, EndsWith(": cannot write: File too large\nstatus 3\n")) << limited;
  EXPECT_EQ(ReadFile(file), RecordBytes("old", "kept"));
  // Neither out.idx nor a temporary file may be left behind.
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"big.idx", "full.idx"}));
}

// A CR inside stays: it reads back.
TEST_F(PutTest, PutKeepsACarriageReturnInsideKeyAndValue) {
  const std::string file = dir_.File("cr.idx");
  EXPECT_TOOL_RESULT(RunTool({"put", file, "a\rb", "c\rd"}), 0, "", IsEmpty());
  EXPECT_EQ(ReadFile(file), RecordBytes("a\rb", "c\rd"));
  // --raw is used so that the CR is printed as the byte itself.
  EXPECT_TOOL_RESULT(RunTool({"get", "--raw", file, "a\rb"}), 0, "c\rd\n", IsEmpty());
}

TEST_F(PutTest, PutReportsAFileThatCannotBeOpenedWithExitThree) {
  // Two levels of the path are missing, and put does not create them.
  const std::string inMissingFolder = dir_.File("no/such/folder.idx");
  EXPECT_TOOL_RESULT(
      RunTool({"put", inMissingFolder, "k", "v"}), 3, "",
      HasSubstr(inMissingFolder + ": cannot open for writing: No such file or directory"));
}

TEST_F(PutTest, RecordsPutComeBackFromDumpJson) {
  const std::string file = dir_.File("round.idx");
  const std::vector<std::vector<std::string>> puts = {
      {"client", "db01.example.net"},
      {"path", "/data/a b/\xc3\xa9t\xc3\xa9.dat"},
      {"label",
       "Gr\xc3\xb6\xc3\x9f"
       "e 12 GiB",
       "--wide", "0A0B0C0D"},
      {"client", "db02", "--duplicate"},
      {"", ""},
  };
  for (const std::vector<std::string>& put : puts) {
    std::vector<std::string> args = {"put", file};
    args.insert(args.end(), put.begin(), put.end());
    ASSERT_EQ(RunTool(args).status, 0) << put[0];
  }

  const ToolResult dumped = RunTool({"dump", "--json", "--wide", file});
  ASSERT_EQ(dumped.status, 0) << dumped;
  std::vector<json> records;
  for (const std::string& line : LinesOf(dumped.out)) records.push_back(json::parse(line));
  EXPECT_EQ(records, (std::vector<json>{
                         {{"key", "client"}, {"value", "db01.example.net"}},
                         {{"key", "path"}, {"value", "/data/a b/\xc3\xa9t\xc3\xa9.dat"}},
                         {{"key", "label"},
                          {"header", "0a0b0c0d"},
                          {"text",
                           "Gr\xc3\xb6\xc3\x9f"
                           "e 12 GiB"}},
                         {{"key", "client"}, {"value", "db02"}},
                         {{"key", ""}, {"value", ""}},
                     }));
  EXPECT_TOOL_RESULT(RunTool({"get", file, "client"}), 0, "db01.example.net\n", IsEmpty());
}

}  // namespace
}  // namespace tqtest
