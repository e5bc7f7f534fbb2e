// prune-list: the pruning file's name, path and entries, escaped, raw and in
// JSON, and the statuses for unsupported types, unreadable files and empty
// lists.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

class PruneListTest : public ToolTest {};

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char kLines[] =
    "BKP_42 /db/part01.dat\n"
    "no entry here\n"
    "  A_7_19\t/db/log 19.log\r\n"
    "A_x name\xff\x1b[2J\n";

TEST_F(PruneListTest, PruneListPrintsFileNamePathAndEntries) {
  WriteFile(dir_.File("SAP_Backint_Delete_snap"), kLines);
  const std::string path = dir_.path() + "/SAP_Backint_Delete_snap";
  const std::string head = "file: SAP_Backint_Delete_snap\npath: " + path + "\n" +
                           "42\t/db/part01.dat\n"
                           "19\t/db/log\n";
  const std::vector<std::string> args = {"prune-list", dir_.path(), "--app-type",
                                         "61",         "--cache",   "snap"};
  EXPECT_TOOL_RESULT(RunTool(args), 0, head + "0\tname\\xff\\x1b[2J\n", IsEmpty());
  std::vector<std::string> raw = args;
  raw.push_back("--raw");
  EXPECT_TOOL_RESULT(RunTool(raw), 0, head + "0\tname\xff\x1b[2J\n", IsEmpty());
}

TEST_F(PruneListTest, PruneListJsonParsesBack) {
  WriteFile(dir_.File("ORACLE_SBT_Delete_tape"), kLines);
  const ToolResult result =
      RunTool({"prune-list", dir_.path(), "--app-type", "80", "--cache", "tape", "--json"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_THAT(result.err, IsEmpty());
  EXPECT_EQ(json::parse(result.out), (json{{"file", "ORACLE_SBT_Delete_tape"},
                                           {"path", dir_.path() + "/ORACLE_SBT_Delete_tape"},
                                           {"entries",
                                            {{{"id", 42}, {"objectName", "/db/part01.dat"}},
                                             {{"id", 19}, {"objectName", "/db/log"}},
                                             {{"id", 0},
                                              {"objectName", "name\xef\xbf\xbd\x1b[2J"},
                                              {"objectName_bytes", "bmFtZf8bWzJK"}}}}}));
}

// The application type picks the interface's file; the cache type its name.
TEST_F(PruneListTest, PruneListReadsTheFileOfEachApplicationAndCacheType) {
  struct Case {
    const char* appType;
    const char* cache;
    const char* fileName;
  };
  const Case cases[] = {
      {"2", "snap", "ORACLE_SBT_Delete_snap"},
      {"22", "tape", "ORACLE_SBT_Delete_tape"},
      {"61", "tape", "SAP_Backint_Delete_tape"},
      {"61", "snap", "SAP_Backint_Delete_snap"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_.File(c.fileName), std::string("X_1 ") + c.fileName + "\n");
    EXPECT_TOOL_RESULT(
        RunTool({"prune-list", dir_.path(), "--app-type", c.appType, "--cache", c.cache}), 0,
        std::string("file: ") + c.fileName + "\npath: " + dir_.File(c.fileName) + "\n1\t" +
            c.fileName + "\n",
        IsEmpty());
  }
}

TEST_F(PruneListTest, PruneListRefusesUnsupportedApplicationTypesNamingTheSupportedOnes) {
  for (const char* appType : {"0", "5", "60", "81", "-1"}) {
    EXPECT_TOOL_RESULT(
        RunTool({"prune-list", dir_.path(), "--app-type", appType, "--cache", "snap"}), 2, "",
        HasSubstr(std::string("tqindex: --app-type: ") + appType +
                  " is not supported (supported: 2, 22, 61, 80)"));
  }
}

TEST_F(PruneListTest, PruneListReportsAPruningFileThatCannotBeReadWithExitThree) {
  const std::string path = dir_.File("SAP_Backint_Delete_tape");
  EXPECT_TOOL_RESULT(
      RunTool({"prune-list", dir_.path(), "--app-type", "61", "--cache", "tape"}), 3, "",
      HasSubstr("tqindex: " + path + ": cannot read the pruning file: No such file or directory"));
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_TOOL_RESULT(
      RunTool({"prune-list", dir_.path(), "--app-type", "61", "--cache", "tape"}), 3, "",
      HasSubstr("tqindex: " + path + ": refused: it is a directory, not a regular file"));
}

TEST_F(PruneListTest, PruneListWithNoEntryExitsOneWithNothingToList) {
  const std::string path = dir_.File("ORACLE_SBT_Delete_snap");
  for (const char* content : {"", "no_id\n\n   \nnounderscore name\n"}) {
    WriteFile(path, content);
    EXPECT_TOOL_RESULT(
        RunTool({"prune-list", dir_.path(), "--app-type", "2", "--cache", "snap", "--json"}), 1, "",
        HasSubstr("tqindex: " + path + ": nothing to list"));
  }
}

}  // namespace
}  // namespace tqtest
