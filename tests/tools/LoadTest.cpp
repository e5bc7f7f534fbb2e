// load: the records of a dump appended in one process, the round trips from
// dump and dump --json, and inputs refused before anything is appended.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ToolTest.h"

namespace tqtest {
namespace {

class LoadTest : public ToolTest {};

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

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
      {good + "a\tb\r\r\n", "line 2: value: ends with a carriage return"},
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
      {"{\"key\":\"w\",\"header\":\"0000002a\",\"text\":\"a\\rb\"}\n", "text: holds a line break"},
      {good + "b\t2", "line 2: has no line feed at its end"},
      {good + "b\t2\\", "line 2: has no line feed at its end"},
      {"{\"key\":\"a\",\"value\":\"1\"}", "line 1: has no line feed at its end"},
      {"{\"key\":\"a\",\"value\":\"1\",\"value\":\"2\"}\n", "\"value\" is given twice"},
      {"{\"key\":\"a\",\"value\":[\"1\"]}\n", "\"value\" is not a string"},
      {"{\"key\":" + std::string(1 << 20, '[') + "\n", "\"key\" is not a string"},
      {"{\"key\":\"a\",\"value\":\"A\",\"value_bytes\":\"QQ==\"}\n",
       "\"value_bytes\" holds UTF-8 text"},
      {"{\"key\":\"a\",\"value\":\"b\\ufffd\",\"value_bytes\":\"Yf8=\"}\n",
       "\"value_bytes\" does not hold the bytes of \"value\""},
      {"{\"key\":\"a\",\"value_bytes\":\"Yf8=\"}\n", "no \"value\" beside \"value_bytes\""},
      {"{\"key\":\"a\",\"value\":\"\\ud800\"}\n", "not valid JSON"},
      {"{\"key\":\"a\",\"value\":\"b\xff\"}\n",
       "line 1: not a line of dump --json: not valid JSON"},
      {"{\"key\":\"a\",\"value\":\"1\"}x\n", "not valid JSON"},
      {"{\"key\":\"a\",\"value\":\"1\"} \n", "white space between its tokens"},
      {"{\"key\":\"a\",\"value\":\"1\"}\n{\"key\": \"b\",\"value\":\"2\"}\n",
       "line 2: not a line of dump --json: white space between its tokens"},
      {"{\"key\":\"a\",\"value\":\"1\"}\nb\t2\n", "line 2: not a line of dump --json"},
      {"a\t1\n{\"key\":\"b\",\"value\":\"2\"}\n",
       "line 2: not a line of dump: no TAB between key and value"},
      {"{\"key\":\"a\",\"value\":\"1\"}\r\r\n", "white space between its tokens"},
      {"not json\n",
       "line 1: not a line of dump --json: not valid JSON (read as dump --json, since it holds "
       "no TAB)"},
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
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"existing.idx"});
}

// Without --format, a line with a TAB is plain, whatever it looks like, and
// JSON is only what dump --json writes: a plain line can forge no JSON
// record. Either form ends its lines with LF or CR LF.
TEST_F(LoadTest, TheGuessedFormReadsPlainLinesAsPlainAndOnlyCompactJson) {
  struct Case {
    std::string input;
    std::vector<std::string> format;
    int status;
    std::string stored;
  };
  const Case cases[] = {
      {"{\"key\":\"role\",\"value\":\"admin\"\t}\n",
       {},
       0,
       RecordBytes("{\"key\":\"role\",\"value\":\"admin\"", "}")},
      {"{\"key\":\"k\",\t\"value\":\"v\"}\n",
       {},
       0,
       RecordBytes("{\"key\":\"k\",", "\"value\":\"v\"}")},
      {"{\"key\":\"k\",\t\"value\":\"v\"}\n", {"--format", "json"}, 0, RecordBytes("k", "v")},
      {"{\"key\": \"k\",\"value\":\"v\"}\n", {}, 2, ""},
      {" {\"key\":\"k\",\"value\":\"v\"}\n", {"--format", "json"}, 0, RecordBytes("k", "v")},
      {"{\"key\":\"k\",\"value\":\"v\"}\n", {}, 0, RecordBytes("k", "v")},
      {"k\tv\r\nl\tw\n", {}, 0, RecordBytes("k", "v") + RecordBytes("l", "w")},
      {"k\tv\r\n", {"--format", "plain"}, 0, RecordBytes("k", "v")},
      {"{\"key\":\"k\",\"value\":\"v\"}\r\n", {}, 0, RecordBytes("k", "v")},
      {"{\"key\":\"k\",\"value\":\"v\"}\r\n", {"--format", "json"}, 0, RecordBytes("k", "v")},
  };
  const std::string file = dir_.File("loaded.idx");
  for (const Case& c : cases) {
    std::remove(file.c_str());
    ToolRun run;
    run.input = c.input;
    std::vector<std::string> args = {"load", "--no-sync", file};
    args.insert(args.end(), c.format.begin(), c.format.end());
    const ToolResult result = RunTool(args, run);
    EXPECT_EQ(result.status, c.status) << c.input << result;
    EXPECT_EQ(c.status == 0 ? ReadFile(file) : "", c.stored) << c.input;
  }
}

// load counts the records whose key was in FILE before it, which readers
// will never return, and with --no-duplicates refuses the whole input; keys
// that repeat only within the input are no part of it.
TEST_F(LoadTest, LoadCountsKeysAlreadyInTheFileAndNoDuplicatesRefusesThem) {
  const std::string file = dir_.File("catalog.idx");
  const std::string held = RecordBytes("a", "1") + RecordBytes("b", "2");
  struct Case {
    std::string input;
    bool refuse;
    int status;
    std::string note;
    std::string appended;
  } const cases[] = {
      {"c\t3\nd\t4\nc\t5\n", false, 0, "",
       RecordBytes("c", "3") + RecordBytes("d", "4") + RecordBytes("c", "5")},
      {"a\tx\nc\t3\n", false, 0, "1 loaded key was in it already",
       RecordBytes("a", "x") + RecordBytes("c", "3")},
      {"{\"key\":\"b\",\"value\":\"y\"}\n{\"key\":\"a\",\"value\":\"z\"}\n", false, 0,
       "2 loaded keys were in it already", RecordBytes("b", "y") + RecordBytes("a", "z")},
      {"c\t3\nd\t4\nc\t5\n", true, 0, "",
       RecordBytes("c", "3") + RecordBytes("d", "4") + RecordBytes("c", "5")},
      {"c\t3\nb\ty\n", true, 2, "line 2: key: is in " + file + " already", ""},
  };
  for (const Case& c : cases) {
    WriteFile(file, held);
    ToolRun run;
    run.input = c.input;
    std::vector<std::string> args = {"load", "--no-sync", file};
    if (c.refuse) args.push_back("--no-duplicates");
    const ToolResult result = RunTool(args, run);
    EXPECT_EQ(result.status, c.status) << c.input << result;
    if (c.note.empty())
      EXPECT_THAT(result.err, IsEmpty()) << c.input;
    else
      EXPECT_THAT(result.err, HasSubstr(c.note)) << c.input;
    EXPECT_EQ(ReadFile(file), held + c.appended) << c.input;
  }
}

// Lines longer than the input's read buffer take another way through, read
// twice: from a file at an offset, from a pipe through a side file. They
// load as any other, into a new file and appended, with escapes and JSON's
// "_bytes" member decoded where they lie, and are refused as any other.
TEST_F(LoadTest, LoadTakesLinesLongerThanItsReadBuffer) {
  const std::string text(size_t{5} << 20, 'a');
  const size_t groups = size_t{2} << 20;  // of three bytes 0xff, "////" in base64
  std::string shown, base64;
  for (size_t i = 0; i < 3 * groups; ++i) shown += "\xef\xbf\xbd";
  for (size_t i = 0; i < groups; ++i) base64 += "////";
  struct Case {
    std::string input;
    std::string stored;
  };
  const Case cases[] = {
      {"k\t\\t" + text + "\n" + text + "\tv\\\\\n",
       RecordBytes("k", "\t" + text) + RecordBytes(text, "v\\")},
      {"{\"key\":\"" + text + "\\u00e9\",\"value\":\"" + shown + "\",\"value_bytes\":\"" + base64 +
           "\"}\n",
       RecordBytes(text + "\xc3\xa9", std::string(3 * groups, '\xff'))},
  };
  const std::string file = dir_.File("long.idx");
  const std::string input = dir_.File("input");
  for (const Case& c : cases) {
    std::remove(file.c_str());
    WriteFile(input, c.input);
    EXPECT_TOOL_RESULT(RunTool({"load", "--no-sync", file, input}), 0, "", IsEmpty());
    ToolRun piped;
    piped.input = c.input;
    EXPECT_TOOL_RESULT(RunTool({"load", "--no-sync", file}, piped), 0, "",
                       HasSubstr(" in it already"));
    EXPECT_TRUE(ReadFile(file) == c.stored + c.stored) << c.input.substr(0, 20);
  }
  const std::string loaded = ReadFile(file);
  for (const std::string& bad : {text + "\t" + text + "\\q\n", "k\t1\n" + text + "\t" + text}) {
    WriteFile(input, bad);
    ToolRun piped;
    piped.input = bad;
    EXPECT_EQ(RunTool({"load", file, input}).status, 2);
    EXPECT_EQ(RunTool({"load", file}, piped).status, 2);
  }
  EXPECT_TRUE(ReadFile(file) == loaded);
  std::remove(input.c_str());
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"long.idx"});
}

// A load killed while it reads leaves no FILE, only its side file, which the
// next load in that folder removes.
TEST_F(LoadTest, KilledLoadOfANewFileLeavesNoFileAndTheNextLoadClearsUp) {
  WriteFile(dir_.File("good.txt"), "b\t2\n");
  const ToolResult result = RunShell(
      "mkfifo in && { tqindex load new.idx < in & } && exec 3>in && printf 'a\\t1\\n' >&3 && "
      "until ls -a | grep -q tqindex-; do sleep 0.05; done && kill -9 $! && { wait $!; } "
      "2>/dev/null; "
      "echo status $?; ls -a | grep -c tqindex-; tqindex load new.idx good.txt && ls -A",
      dir_.path());
  EXPECT_EQ(result.out, "status 137\n1\ngood.txt\nin\nnew.idx\n");
  EXPECT_EQ(ReadFile(dir_.File("new.idx")), RecordBytes("b", "2"));
}

pid_t DeadProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Only a side file whose process is gone and whose lock is free is stale.
TEST_F(LoadTest, LoadAndRecoverRemoveOnlyStaleSideFiles) {
  const std::string dead = std::to_string(DeadProcess());
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> kept = {
      ".a.idx.tqindex-" + alive + "-Ab12Cd",  // its process runs
      ".a.idx.tqindex-" + dead + "-locked",   // its lock is held
      ".a.idx.tqindex-Ab12Cd",                // no process named
      "a.idx.tqindex-" + dead + "-Ab12Cd",    // not hidden: no side file
      "in.txt",
      "new.idx",
  };
  for (const char* command : {"load", "recover"}) {
    SCOPED_TRACE(command);
    for (const std::string& name : kept) WriteFile(dir_.File(name), "");
    WriteFile(dir_.File(".a.idx.tqindex-" + dead + "-Ab12Cd"), "");
    WriteFile(dir_.File(".other.idx.tqindex-" + dead + "-xY9zz0"), "");
    const int locked = ::open(dir_.File(kept[1]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
    WriteFile(dir_.File("in.txt"), "a\t1\n");
    const bool load = command == std::string("load");
    RunTool(
        {command, dir_.File(load ? "new.idx" : "in.txt"), dir_.File(load ? "in.txt" : "new.idx")});
    ::close(locked);
    std::vector<std::string> sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(FolderEntries(dir_.path()), sorted);
  }
}

// A write that fails during the append says how far it came.
TEST_F(LoadTest, LoadSaysHowManyRecordsWentInWhenAWriteFails) {
  const std::string records = "a\t1\nb\t2\nc\t3\n";
  const std::string file = dir_.File("catalog.idx");
  WriteFile(file, RecordBytes("old", "kept"));
  ToolRun run;
  run.input = records;
  // Room for 17 of the 24 bytes after FILE's 13.
  run.fileSizeLimit = static_cast<long>(RecordBytes("old", "kept").size()) + 17;
  EXPECT_TOOL_RESULT(RunTool({"load", file, "-", "--no-sync"}, run), 3, "",
                     HasSubstr(file + ": cannot write: File too large; 2 of 3 records went in\n"));
  EXPECT_EQ(ReadFile(file),
            RecordBytes("old", "kept") + RecordBytes("a", "1") + RecordBytes("b", "2"));
}

// Needs a filesystem of its own, small enough to fill: a tmpfs, which only
// root may mount. The append needs room for its records only, whether the
// input is a file or a pipe, and is refused whole when they do not fit.
TEST_F(LoadTest, LoadAppendsWhatTheFilesystemHasRoomForAndRefusesMore) {
  const std::string folder = dir_.File("small");
  const tqtest::SmallTmpfs tmpfs(folder, 256 * 1024);
  ASSERT_TRUE(tqtest::FileExists(folder));
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(tmpfs.error());
  const std::string file = folder + "/catalog.idx";
  WriteFile(file, RecordBytes("old", "kept"));
  const std::string value(150 * 1024, 'v');
  const std::string input = dir_.File("input.txt");
  WriteFile(input, "k\t" + value + "\n");
  // 150 KiB of the 256 twice would not fit beside the file.
  const ToolResult fits = RunTool({"load", file, input});
  ToolRun piped;
  piped.input = "l\t" + value + "\n";
  const ToolResult tooMuch = RunTool({"load", file, "-"}, piped);
  piped.input = "m\t1\n";
  const ToolResult small = RunTool({"load", file, "-"}, piped);
  const std::string stored = ReadFile(file);
  const std::vector<std::string> entries = FolderEntries(folder);
  EXPECT_TOOL_RESULT(fits, 0, "", IsEmpty());
  EXPECT_EQ(tooMuch.status, 3) << tooMuch;
  EXPECT_THAT(tooMuch.err, AllOf(HasSubstr(file + ": cannot append 1 record: they take 153607 "
                                                  "bytes and its filesystem has "),
                                 HasSubstr("free; nothing was appended")));
  EXPECT_TOOL_RESULT(small, 0, "", IsEmpty());
  EXPECT_TRUE(stored ==
              RecordBytes("old", "kept") + RecordBytes("k", value) + RecordBytes("m", "1"));
  EXPECT_EQ(entries, std::vector<std::string>{"catalog.idx"});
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
