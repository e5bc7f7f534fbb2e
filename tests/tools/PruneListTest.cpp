// prune-list: the pruning file's name, path and entries, escaped, raw and in
// JSON, and the statuses for unsupported types, unreadable files and empty
// lists.
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

// Each test writes a pruning file under the fixture's folder, runs `tqindex prune-list` on that
// folder and compares exit status, standard output and standard error. The listing goes to
// standard output, and the summary or the refusal to standard error, so scripts can read the one
// without the other. The program builds the file's name from --app-type and --cache, so a test has
// to write exactly the name its arguments lead to. Expected statuses are 0 for a listing, 1 for
// nothing to list or odd ids under --strict, 2 for an unsupported type and 3 for an unreadable
// file.
class PruneListTest : public ToolTest {};

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An entry needs a first word with an underscore and a second word: the id is what follows the
// last underscore, the name is the second word alone. So "A_7_19" gives 19 and "/db/log", with
// "19.log" dropped, while "no entry here" gives nothing. The last line has an id that is no number
// and a name with an invalid UTF-8 byte and an escape character.
const char kLines[] =
    "BKP_42 /db/part01.dat\n"
    "no entry here\n"
    "  A_7_19\t/db/log 19.log\r\n"
    "A_x name\xff\x1b[2J\n";

TEST_F(PruneListTest, PruneListPrintsFileNamePathAndEntries) {
  WriteFile(dir_.File("SAP_Backint_Delete_snap"), kLines);
  const std::string path = dir_.path() + "/SAP_Backint_Delete_snap";
  // Holds just the part that is the same escaped and raw; the last entry's name differs between
  // the two and is added in each check.
  const std::string head = "file: SAP_Backint_Delete_snap\npath: " + path + "\n" +
                           "42\t/db/part01.dat\n"
                           "19\t/db/log\n";
  const std::vector<std::string> args = {"prune-list", dir_.path(), "--app-type",
                                         "61",         "--cache",   "snap"};
  const std::string summary = "tqindex: " + path +
                              ": 4 lines, 3 entries, 1 line without an entry, 1 odd id (line 4: "
                              "\"A_x\" read as 0)\n";
  EXPECT_TOOL_RESULT(RunTool(args), 0, head + "0\tname\\xff\\x1b[2J\n", summary);
  std::vector<std::string> raw = args;
  raw.push_back("--raw");
  EXPECT_TOOL_RESULT(RunTool(raw), 0, head + "0\tname\xff\x1b[2J\n", summary);
}

TEST_F(PruneListTest, PruneListJsonParsesBack) {
  WriteFile(dir_.File("ORACLE_SBT_Delete_tape"), kLines);
  const ToolResult result =
      RunTool({"prune-list", dir_.path(), "--app-type", "80", "--cache", "tape", "--json"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_THAT(result.err, HasSubstr(": 4 lines, 3 entries, 1 line without an entry, 1 odd id ("));
  // One object a line, as dump --json writes records.
  EXPECT_EQ(result.out,
            "{\"id\":42,\"objectName\":\"/db/part01.dat\"}\n"
            "{\"id\":19,\"objectName\":\"/db/log\"}\n"
            "{\"id\":0,\"objectName\":\"name\xef\xbf\xbd\\u001b[2J\",\"objectName_bytes\":"
            "\"bmFtZf8bWzJK\"}\n");
}

// The ids that the parser reads as some number all the same, and the lines
// it passes over, are counted in the summary; --strict fails on such ids,
// -q leaves the summary out. The entries stay the parser's.
TEST_F(PruneListTest, PruneListCountsOddIdsAndLinesWithoutAnEntry) {
  WriteFile(dir_.File("SAP_Backint_Delete_snap"),
            "BKP_42 a\nBKP_abc b\nBKP_ c\n\nBKP_12x d\nBKP_-5 e\n"
            "BKP_12345678901234567890 f\nBKP_007 g\nBKP_9223372036854775807 h\nonly-one-word\n");
  const std::vector<std::string> args = {"prune-list", dir_.path(), "--app-type",
                                         "61",         "--cache",   "snap"};
  const std::string entries =
      "42\ta\n0\tb\n0\tc\n12\td\n-5\te\n9223372036854775807\tf\n7\tg\n"
      "9223372036854775807\th\n";
  const std::string summary =
      ": 10 lines, 8 entries, 2 lines without an entry, 5 odd ids (line 2: \"BKP_abc\" read as "
      "0; line 3: \"BKP_\" read as 0; line 5: \"BKP_12x\" read as 12; 2 more)\n";
  const ToolResult plain = RunTool(args);
  EXPECT_EQ(plain.status, 0) << plain;
  EXPECT_THAT(plain.out, HasSubstr(entries));
  EXPECT_THAT(plain.err, HasSubstr(summary));

  std::vector<std::string> strict = args;
  strict.push_back("--strict");
  const ToolResult refused = RunTool(strict);
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_EQ(refused.out, plain.out);
  // -q silences the summary but not the failure: the status stays 1. `strict` keeps both options
  // for the last run below, where plain ids, 0 among them, must give status 0.
  strict.insert(strict.begin(), "-q");
  EXPECT_TOOL_RESULT(RunTool(strict), 1, plain.out, IsEmpty());

  WriteFile(dir_.File("SAP_Backint_Delete_snap"), "BKP_1 a\nBKP_0 b\n");
  EXPECT_EQ(RunTool(strict).status, 0);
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
  // Files of earlier rounds stay in the folder, so by the last round four lie side by side. Each
  // names itself in its only entry, which shows that the right one was read and not merely named
  // in the heading.
  for (const Case& c : cases) {
    WriteFile(dir_.File(c.fileName), std::string("X_1 ") + c.fileName + "\n");
    EXPECT_TOOL_RESULT(
        RunTool({"prune-list", dir_.path(), "--app-type", c.appType, "--cache", c.cache}), 0,
        std::string("file: ") + c.fileName + "\npath: " + dir_.File(c.fileName) + "\n1\t" +
            c.fileName + "\n",
        HasSubstr(": 1 line, 1 entry, 0 lines without an entry, 0 odd ids\n"));
  }
}

TEST_F(PruneListTest, PruneListRefusesUnsupportedApplicationTypesNamingTheSupportedOnes) {
  // The folder holds no pruning file here, so status 2 rather than 3 shows that the type is
  // refused before a file is looked for.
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
  // "no_id" has the underscore but no second word, and "nounderscore name" the second word but no
  // underscore: one without the other is no entry. Even with --json, standard output stays empty.
  for (const char* content : {"", "no_id\n\n   \nnounderscore name\n"}) {
    WriteFile(path, content);
    EXPECT_TOOL_RESULT(
        RunTool({"prune-list", dir_.path(), "--app-type", "2", "--cache", "snap", "--json"}), 1, "",
        HasSubstr("tqindex: " + path + ": nothing to list"));
  }
}

// Entries are written as they are read: two million of them fit in an
// address space that a list of them would overflow many times over.
TEST_F(PruneListTest, PruneListMemoryDoesNotGrowWithTheEntries) {
  if (UnderEmulator()) GTEST_SKIP() << "the limit would bound the emulator too";
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizers reserve more address space than the bound";
  const std::string path = dir_.File("SAP_Backint_Delete_snap");
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // A line is 49 bytes, so the file is about 93 MiB, nearly three times the 32 MiB limit set
  // below: holding even the bare text in memory would fail. The ids run up to 1001999999, which
  // still fits an int.
  constexpr int kEntries = 2000000;
  for (int i = 0; i < kEntries; ++i)
    std::fprintf(file, "SAPBKP_%010d /sapdata1/PRD/obj_%07d.data\n", 1000000000 + i, i);
  // The writes are buffered and their results are not looked at, so a full disk may only show
  // here.
  ASSERT_EQ(std::fclose(file), 0);
  constexpr long kMiB = 1L << 20;
  ToolRun limited;
  limited.addressSpaceLimit = 16 * kMiB + 16 * kMiB;  // the program's own mappings, and room
  limited.outputFile = "/dev/null";
  for (const char* format : {"--raw", "--json"}) {
    SCOPED_TRACE(format);
    const ToolResult result = RunTool(
        {"prune-list", dir_.path(), "--app-type", "61", "--cache", "snap", format}, limited);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_THAT(result.err,
                HasSubstr(": 2000000 lines, 2000000 entries, 0 lines without an entry"));
  }
}

}  // namespace
}  // namespace tqtest
