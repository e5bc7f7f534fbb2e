// The command line itself: help, the version, usage errors, the log
// switches, a closed pipe, the manual page and the demo.
#include <csignal>
#include <cstdio>
#include <regex>

#include "ToolTest.h"
#include "ToolVersion.h"

namespace tqtest {
namespace {

// GoogleTest makes a new fixture for each test, so each starts with a `dir_` of its own and no
// files from another.
class UsageTest : public ToolTest {};

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Both the help test and the manual page test walk this list, so a name added here must appear in
// both texts. The "known:" list in the usage errors is spelled out separately, in another order.
const char* const kSubcommands[] = {"dump",    "get",        "put",  "load", "check",
                                    "recover", "prune-list", "demo", "help"};

TEST_F(UsageTest, HelpListsTheSubcommandsAndExitsZero) {
  const ToolResult help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0) << help;
  for (const char* subcommand : kSubcommands) EXPECT_THAT(help.out, HasSubstr(subcommand));
  EXPECT_THAT(help.out, AllOf(HasSubstr("-v,--verbose"), HasSubstr("-q,--quiet"),
                              HasSubstr("--version"), HasSubstr("Exit status")));
  // Plain "help" has to print exactly what "--help" prints, and below "help put" what "put --help"
  // prints.
  EXPECT_EQ(RunTool({"help"}).out, help.out);

  const ToolResult putHelp = RunTool({"put", "--help"});
  EXPECT_EQ(putHelp.status, 0) << putHelp;
  EXPECT_THAT(putHelp.out, AllOf(HasSubstr("tqindex put"), HasSubstr("KEY"), HasSubstr("VALUE"),
                                 HasSubstr("--wide"), HasSubstr("--no-sync")));
  EXPECT_EQ(RunTool({"help", "put"}).out, putHelp.out);
}

// The first line of what `command` prints, without its line feed.
std::string FirstLineOf(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string text = read ? line : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A build from a git checkout names its commit after the version, one of
// the repository's; any other build gives the version alone.
TEST_F(UsageTest, VersionNamesTheToolsAndTheLibrarysVersion) {
  const std::string version = TQINDEX_EXPECTED_VERSION;
  const ToolResult result = RunTool({"--version"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_THAT(result.out,
              ContainsRegex("^tqindex " + std::string(TQINDEX_TOOL_VERSION) + "\nlibTqIndex " +
                            version + " \\(/.*/libTqIndex\\.so\\." + version + "\\)\n$"));
  EXPECT_THAT(result.err, IsEmpty());
  const std::string built = TQINDEX_TOOL_VERSION;
  if (!TQINDEX_VERSION_NAMES_COMMIT) {
    EXPECT_EQ(built, version);
    return;
  }
  const std::regex named("^" + version + "(-[0-9]+)?-g([0-9a-f]{7,})(-dirty)?$");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(built, match, named)) << built;
  EXPECT_EQ(FirstLineOf(std::string("git -C '") + TQINDEX_SOURCE_DIR + "' rev-parse --verify -q '" +
                        match[2].str() + "^{commit}'")
                .substr(0, match[2].length()),
            match[2].str());
}

// With the build's program folder on PATH, man finds the page where an
// installed prefix would hold it, and the completion lies beside it.
TEST_F(UsageTest, TheBuildTreeHoldsTheManualPageAndTheCompletionWhereAPrefixWould) {
  const std::string build = TQINDEX_BUILD_DIR;
  EXPECT_EQ(
      FirstLineOf(std::string("PATH='") + TQINDEX_TOOL_DIR + "':\"$PATH\" MANPATH= man -w tqindex"),
      build + "/share/man/man1/tqindex.1.gz");
  EXPECT_EQ(ReadFile(build + "/share/bash-completion/completions/tqindex"),
            ReadFile(std::string(TQINDEX_SOURCE_DIR) + "/tools/tqindex.bash-completion"));
}

// Our own messages, each naming the subcommand or argument at fault.
TEST_F(UsageTest, UsageErrorsExitTwoNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is matched as a part of standard error, so a row may stop early: the "frob" row
  // ends after "dump, " and leaves the rest of the list open. Rows with an option before the name
  // check that the error still points to the right subcommand. In the row that starts with
  // "--wide", the word after it is the subcommand's name, which must not be taken for the option's
  // value.
  const Case cases[] = {
      {{},
       "no subcommand given (known: dump, get, put, load, check, recover, prune-list, demo, "
       "help)"},
      {{"frob"}, "frob: unknown subcommand (known: dump, "},
      {{"dupm", "a.idx"}, "dupm: unknown subcommand; did you mean dump?"},
      {{"recovr"}, "recovr: unknown subcommand; did you mean recover?"},
      {{"help", "chek"}, "chek: unknown subcommand; did you mean check?"},
      {{"get", "file.idx"}, "get: KEY is missing (see tqindex help get)"},
      {{"recover", "a.idx"}, "recover: OUT is missing"},
      {{"dump", "a.idx", "b.idx"}, "dump: unexpected argument \"b.idx\" (see tqindex help dump)"},
      {{"put", "f", "k", "v", "--", "w"}, "put: unexpected argument \"w\""},
      {{"dump", "--jsno", "a.idx"}, "dump: unknown option --jsno; did you mean --json?"},
      {{"--verbos", "dump", "a.idx"}, "dump: unknown option --verbos; did you mean --verbose?"},
      {{"dump", "--frobnicate", "a.idx"},
       "dump: unknown option --frobnicate (see tqindex help "
       "dump)"},
      {{"-q", "-v", "dump", "a.idx"}, "-q: cannot be used with -v"},
      {{"dump", "--raw", "--json", "a.idx"}, "--raw: cannot be used with --json"},
      {{"load", "a.idx", "--format", "xml"}, "--format: \"xml\" is none of auto, plain and json"},
      {{"prune-list", "/tmp", "--cache", "snap"}, "prune-list: --app-type is missing"},
      {{"prune-list", "/tmp", "--app-type", "61", "--cache", "disk"},
       "--cache: \"disk\" is neither snap nor tape"},
      {{"prune-list", "/tmp", "--app-type", "sixty", "--cache", "snap"},
       "--app-type: \"sixty\" is not a whole number"},
      {{"put", "f", "k", "v", "--wide"}, "--wide: needs a value (see tqindex help put)"},
      {{"--no-sync", "put", "f", "k"}, "put: VALUE is missing"},
      {{"--wide", "put", "f", "k", "v"}, "--wide: needs a value after it (see tqindex help put)"},
      {{"--json", "help", "dump"}, "help: unknown option --json (see tqindex help help)"},
  };
  for (const Case& c : cases) {
    EXPECT_TOOL_RESULT(RunTool(c.args), 2, "", HasSubstr("tqindex: " + c.message));
  }
}

// The tool asks which types have a parser before the library would log its
// own refusal, so the message stands alone.
TEST_F(UsageTest, AnUnsupportedApplicationTypeIsReportedOnce) {
  // A bare string as matcher means equality, unlike the HasSubstr of the other usage errors, so
  // one extra line from the library fails the test.
  EXPECT_TOOL_RESULT(RunTool({"prune-list", dir_.path(), "--app-type", "7", "--cache", "snap"}), 2,
                     "", "tqindex: --app-type: 7 is not supported (supported: 2, 22, 61, 80)\n");
}

// The options of a subcommand may come before its name, as the root's may
// follow it: each run does what the same words with the options after the
// name do.
TEST_F(UsageTest, OptionsMayComeBeforeTheSubcommand) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  // The order of the rows matters. The first three write, the `before` words to a.idx and the
  // `after` words to b.idx. The last two only read, both from a.idx, and the final one gets the
  // key "w" that the second row stored.
  const Case cases[] = {
      {{"--no-sync", "put", "a.idx", "k", "v"}, {"put", "b.idx", "k", "v", "--no-sync"}},
      {{"--wide", "0000002a", "-q", "put", "a.idx", "w", "text"},
       {"-q", "put", "b.idx", "w", "text", "--wide", "0000002a"}},
      {{"--format=plain", "--no-sync", "load", "a.idx", "in.txt"},
       {"load", "b.idx", "in.txt", "--format=plain", "--no-sync"}},
      {{"--json", "--wide", "dump", "a.idx"}, {"dump", "--json", "--wide", "a.idx"}},
      {{"--raw", "-v", "get", "a.idx", "w"}, {"get", "a.idx", "w", "--raw", "-v"}},
  };
  // A plain line with the key "{", a tab and the value "brace". Its first character could also
  // open a JSON object, and the row that loads it names the format outright.
  WriteFile(dir_.File("in.txt"), "{\tbrace\n");
  // The rows use bare file names, which resolve in the test's own folder.
  ToolRun inFolder;
  inFolder.folder = dir_.path();
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.before) words += word + " ";
    SCOPED_TRACE(words);
    const ToolResult before = RunTool(c.before, inFolder);
    EXPECT_EQ(before.status, 0) << before;
    const ToolResult after = RunTool(c.after, inFolder);
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(before.err, after.err);
    // Compared after every row, so both files go through the same history and a difference shows
    // up at the row that caused it.
    EXPECT_EQ(ReadFile(dir_.File("a.idx")), ReadFile(dir_.File("b.idx")));
  }
}

// "-" names no file to make, find or replace: it stands for standard input
// only where a subcommand reads it, and "./-" names a file called "-".
TEST_F(UsageTest, DashIsRefusedWhereItCannotMeanStandardInput) {
  // A real index file, so that the rows that name it can fail over nothing but the "-".
  WriteFile(dir_.File("a.idx"), RecordBytes("k", "v"));
  const std::vector<std::string> cases[] = {
      {"put", "-", "k", "v"},    {"get", "-", "k"},
      {"load", "-", "a.idx"},    {"recover", "-", "new.idx"},
      {"recover", "a.idx", "-"}, {"prune-list", "-", "--app-type", "61", "--cache", "snap"},
  };
  ToolRun inFolder;
  inFolder.folder = dir_.path();
  for (const std::vector<std::string>& args : cases) {
    // The name of the argument at fault follows from where the "-" stands: {"recover", "a.idx",
    // "-"} has it at index 2 and gives OUT, {"recover", "-", "new.idx"} gives FILE. Every row
    // needs at least three words for args[2] to exist.
    const std::string argument = args[0] == "prune-list" ? "DIR" : args[2] == "-" ? "OUT" : "FILE";
    EXPECT_TOOL_RESULT(RunTool(args, inFolder), 2, "",
                       "tqindex: " + args[0] + ": " + argument +
                           " \"-\" is not standard input here; write ./- for a file named -\n");
  }
  // The refusals came before anything was written: there is neither a file called "-" nor a
  // new.idx.
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"a.idx"});
  EXPECT_TOOL_RESULT(RunTool({"put", "./-", "k", "v"}, inFolder), 0, "", IsEmpty());
  EXPECT_EQ(ReadFile(dir_.File("-")), RecordBytes("k", "v"));
}

// A key that begins with "-" goes after "--".
TEST_F(UsageTest, ArgumentsAfterTheEndOfOptionsAreTakenAsTheyAre) {
  const std::string file = dir_.File("dash.idx");
  // The value looks like an option as well, and one the tool knows; both words must be stored
  // unchanged.
  EXPECT_TOOL_RESULT(RunTool({"put", file, "--", "-k", "--json"}), 0, "", IsEmpty());
  EXPECT_EQ(ReadFile(file), RecordBytes("-k", "--json"));
}

// Without -v only error lines of the library reach standard error, even when
// the environment asks the logger for debug lines; -q silences it wholly.
TEST_F(UsageTest, VerboseShowsTheLibrarysDebugLinesAndQuietNone) {
  const std::string file = dir_.File("zeros.idx");
  // The zero bytes after the record are what makes the library log its debug line; the dump still
  // succeeds and prints the record.
  WriteFile(file, RecordBytes("a", "1") + std::string(8, '\0'));
  const std::string debugLine = "DEBUG TQIndexMetaDataFile::ReadLine: File ends with empty line\n";
  ToolRun debug;
  // RunTool strips the host's logger variables, so the logger sees only what is set here and in
  // `off`.
  debug.environment = {"TQLIB_LOG_LEVEL=debug"};
  ToolRun off;
  off.environment = {"TQLIB_LOG=off"};

  EXPECT_THAT(RunTool({"-v", "dump", file}).err, HasSubstr(debugLine));
  // The switch wins over the environment: the line appears although TQLIB_LOG turns the logger
  // off.
  EXPECT_THAT(RunTool({"dump", file, "--verbose"}, off).err, HasSubstr(debugLine));
  EXPECT_THAT(RunTool({"dump", file}, debug).err, IsEmpty());
  EXPECT_TOOL_RESULT(RunTool({"-q", "dump", file}, debug), 0, "a\t1\n", IsEmpty());
}

// As the shell expects: a reader that has gone ends the writer by SIGPIPE,
// silently, also when the signal was ignored at the start.
TEST_F(UsageTest, AClosedPipeEndsTheProgramQuietly) {
  const std::string file = dir_.File("big.idx");
  std::string records;
  for (int i = 0; i < 20000; ++i) records += RecordBytes("key" + std::to_string(i), "value");
  WriteFile(file, records);
  // With SIGPIPE ignored, a write to the closed pipe returns an error instead of ending the
  // program, yet the same status is expected. The reading end is closed before the program starts,
  // so the result does not depend on timing.
  for (bool ignored : {false, true}) {
    ToolRun run;
    run.outputClosed = true;
    run.ignorePipeSignal = ignored;
    const ToolResult result = RunTool({"dump", file}, run);
    EXPECT_EQ(result.status, 128 + SIGPIPE) << "ignored " << ignored << "\n" << result;
    EXPECT_THAT(result.err, IsEmpty());
  }
}

// A descriptor left closed by the caller would be the next file opened:
// the index file, which would then take the notice about its cut tail, or
// load's refusal, as if they were records.
TEST_F(UsageTest, ClosedStandardDescriptorsNeverReachTheIndexFile) {
  const std::string torn = Bytes("-a\r\n+1\r\n-b\r\n+cut");
  struct Case {
    const char* closing;
    const char* command;
    std::string expected;
  } const cases[] = {
      {"2>&-", "tqindex put f.idx k v", RecordBytes("a", "1") + RecordBytes("k", "v")},
      {"1>&- 2>&-", "tqindex put f.idx k v", RecordBytes("a", "1") + RecordBytes("k", "v")},
      {"0<&- 1>&- 2>&-", "tqindex put f.idx k v", RecordBytes("a", "1") + RecordBytes("k", "v")},
      {"2>&-", "printf 'k\\tv\\nbad\\n' | tqindex load f.idx", torn},
      {"0<&- 2>&-", "tqindex load f.idx", RecordBytes("a", "1")},
  };
  for (const Case& c : cases) {
    const std::string file = dir_.File("f.idx");
    WriteFile(file, torn);
    const std::string command = std::string("(") + c.command + ") " + c.closing;
    const ToolResult result = RunShell(command, dir_.path());
    EXPECT_EQ(ReadFile(file), c.expected) << command << "\n" << result;
  }
}

// Every subcommand has its entry in the manual page.
TEST_F(UsageTest, TheManualPageDescribesEverySubcommand) {
  const std::string page = ReadFile(TQINDEX_MANUAL_PAGE_SOURCE);
  // A copy, because the loop below changes it. In "prune-list" the hyphen is at 5; the inserted
  // backslash moves it to 6, so the search goes on from 7. From 6 it would find the same hyphen
  // again and never end.
  for (std::string subcommand : kSubcommands) {
    // A hyphen stands as "\-" in the page source.
    for (size_t at = subcommand.find('-'); at != std::string::npos;
         at = subcommand.find('-', at + 2))
      subcommand.insert(at, "\\");
    // The leading line feed ties the macro to the start of a line, and the line feed or space
    // after the name keeps a longer name from matching.
    EXPECT_THAT(
        page, AnyOf(HasSubstr("\n.B " + subcommand + "\n"), HasSubstr("\n.BR " + subcommand + " ")))
        << subcommand;
  }
}

TEST_F(UsageTest, DemoWalksThroughTheSubcommandsAndRemovesItsFolder) {
  ToolRun run;
  // Puts the demo's folder inside the test's own, where its path can be checked and anything left
  // behind would show.
  run.environment = {"TMPDIR=" + dir_.path()};
  const ToolResult demo = RunTool({"demo"}, run);
  EXPECT_EQ(demo.status, 0) << demo;
  EXPECT_THAT(demo.err, IsEmpty());
  // Samples from several steps of the demo, then its closing line, which must be the last thing
  // printed. The pattern leaves the end of the folder's name open, as it differs from run to run.
  EXPECT_THAT(demo.out,
              AllOf(HasSubstr("Made the temporary folder " + dir_.path() + "/tqindex-demo-"),
                    HasSubstr("label\t[0000002a] "), HasSubstr("42\t/db/"),
                    ContainsRegex("Removed .*/tqindex-demo-[^ ]* again\\.\n$")));
  // Checks the removal on disk, not just the demo's word for it.
  EXPECT_THAT(FolderEntries(dir_.path()), IsEmpty());
}

TEST_F(UsageTest, DemoThatCannotMakeItsFolderExitsThree) {
  // Never created, so the demo finds no parent for its folder.
  const std::string missing = dir_.File("missing");
  ToolRun run;
  run.environment = {"TMPDIR=" + missing};
  const ToolResult demo = RunTool({"demo"}, run);
  EXPECT_EQ(demo.status, 3) << demo;
  // The message shows the name pattern with its X's, since no real name was ever made.
  EXPECT_THAT(demo.err, HasSubstr(missing + "/tqindex-demo-XXXXXX: cannot make the folder: No "
                                            "such file or directory"));
  // Having made no folder, the demo must not claim to have removed one.
  EXPECT_THAT(demo.out, Not(HasSubstr("Removed")));
}

}  // namespace
}  // namespace tqtest
