// The command line itself: help, usage errors, the log switch and the demo.
#include <dirent.h>

#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(ToolUsageTest, HelpListsTheSubcommandsAndExitsZero) {
  const ToolResult help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0) << help;
  EXPECT_THAT(help.out, AllOf(HasSubstr("dump"), HasSubstr("get"), HasSubstr("put"),
                              HasSubstr("prune-list"), HasSubstr("demo"), HasSubstr("-v")));
  const ToolResult putHelp = RunTool({"put", "--help"});
  EXPECT_EQ(putHelp.status, 0) << putHelp;
  EXPECT_THAT(putHelp.out,
              AllOf(HasSubstr("FILE"), HasSubstr("KEY"), HasSubstr("VALUE"), HasSubstr("--wide")));
}

TEST(ToolUsageTest, UsageErrorsExitTwoNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"frob"}, "frob: unknown subcommand (known: dump, get, put, prune-list, demo)"},
      {{}, "A subcommand is required"},
      {{"get", "file.idx"}, "KEY is required"},
      {{"dump", "a.idx", "b.idx"}, "The following argument was not expected: b.idx"},
      {{"prune-list", "/tmp", "--cache", "snap"}, "--app-type is required"},
      {{"prune-list", "/tmp", "--app-type", "61", "--cache", "disk"}, "--cache: disk not in"},
      {{"prune-list", "/tmp", "--app-type", "sixty", "--cache", "snap"},
       "Could not convert: --app-type = sixty"},
  };
  for (const Case& c : cases) {
    EXPECT_TOOL_RESULT(RunTool(c.args), 2, "", HasSubstr("tqindex: " + c.message));
  }
}

// Without -v only error lines of the library reach standard error, even when
// the environment asks the logger for debug lines.
TEST_F(ToolTest, VerboseShowsTheLibrarysDebugLines) {
  WriteFile(dir_.File("SAP_Backint_Delete_snap"), "A_1 x\n");
  const std::vector<std::string> args = {"prune-list", dir_.path(), "--app-type",
                                         "61",         "--cache",   "snap"};
  const std::string debugLine =
      "DEBUG SAPDeleteIndexParser::SAPDeleteIndexParser: Index pruning file is "
      "SAP_Backint_Delete_snap\n";

  std::vector<std::string> verbose = args;
  verbose.push_back("-v");
  EXPECT_THAT(RunTool(verbose).err, HasSubstr(debugLine));
  EXPECT_THAT(RunTool(verbose, {"TQLIB_LOG=off"}).err, HasSubstr(debugLine));
  EXPECT_THAT(RunTool(args, {"TQLIB_LOG_LEVEL=debug"}).err, IsEmpty());

  EXPECT_THAT(RunTool({"prune-list", dir_.path(), "--app-type", "7", "--cache", "snap"}).err,
              HasSubstr("ERROR DeleteIndexFileParserBase::getParser: Not supported for this "
                        "appType 7\n"));
  EXPECT_THAT(RunTool({"-v", "dump", dir_.File("missing")}).err,
              ContainsRegex("DEBUG TQIndexMetaDataFile::Open: open file .*missing error 2\n"));
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return names;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

TEST_F(ToolTest, DemoWalksThroughTheSubcommandsAndRemovesItsFolder) {
  const ToolResult demo = RunTool({"demo"}, {"TMPDIR=" + dir_.path()});
  EXPECT_EQ(demo.status, 0) << demo;
  EXPECT_THAT(demo.err, IsEmpty());
  EXPECT_THAT(demo.out,
              AllOf(HasSubstr("Made the temporary folder " + dir_.path() + "/tqindex-demo-"),
                    HasSubstr("label\t[0000002a] "), HasSubstr("42\t/db/"),
                    ContainsRegex("Removed .*/tqindex-demo-[^ ]* again\\.\n$")));
  EXPECT_THAT(FolderEntries(dir_.path()), IsEmpty());
}

TEST_F(ToolTest, DemoThatCannotMakeItsFolderExitsThree) {
  const std::string missing = dir_.File("missing");
  const ToolResult demo = RunTool({"demo"}, {"TMPDIR=" + missing});
  EXPECT_EQ(demo.status, 3) << demo;
  EXPECT_THAT(demo.err, HasSubstr(missing + "/tqindex-demo-XXXXXX: cannot make the folder: No "
                                            "such file or directory"));
  EXPECT_THAT(demo.out, Not(HasSubstr("Removed")));
}

}  // namespace
}  // namespace tqtest
