// The writers through links and into files that another user planted in a
// shared sticky folder: such a link, at FILE or at a folder on the way to
// it, is refused with exit 3 and what it points to is left as it is, and so
// is such a file; every other link is followed and every other file
// written, as before.
#include "PlantedLinks.h"
#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::HasSubstr;

class PlantedLinkTest : public ToolTest {
 protected:
  // Runs `command` ("put", "load" or "recover") with `file` as the file
  // written to; the record it writes is k -> v.
  ToolResult Write(const std::string& command, const std::string& file) {
    if (command == "put") return RunTool({"put", file, "k", "v"});
    if (command == "recover")
      return RunTool({"recover", dir_.FileWith("source.idx", RecordBytes("k", "v")), file});
    ToolRun input;
    input.input = "k\tv\n";
    return RunTool({"load", file, "-"}, input);
  }

  // What `command` leaves in a file that held `old`.
  static std::string Written(const std::string& command, const std::string& old) {
    return (command == "recover" ? "" : old) + RecordBytes("k", "v");
  }
};

const char* const kShared =
    " in a sticky folder that anyone may write to, owned by neither you nor the folder's owner";

TEST_F(PlantedLinkTest, WritersFollowNoLinkThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "making other users' links takes root";
  const std::string target = dir_.File("catalog.idx");
  const std::string old = RecordBytes("old", "kept");
  for (const PlantedLinkCase& row : kPlantedLinkCases) {
    for (const LinkAt at : {LinkAt::kFile, LinkAt::kFolder}) {
      for (const std::string command : {"put", "load", "recover"}) {
        // recover refuses any link at OUT, which its rename would replace.
        if (command == "recover" && at == LinkAt::kFile) continue;
        SCOPED_TRACE(std::string(row.what) + (at == LinkAt::kFile ? ", at FILE, " : ", up, ") +
                     command);
        WriteFile(target, old);
        const std::string file = PlantLink(dir_.path(), row, target, at);
        ASSERT_FALSE(file.empty()) << "cannot plant the link";
        const ToolResult result = Write(command, file);
        RemovePlantedLink(dir_.path());
        if (row.followed) {
          EXPECT_EQ(result.status, 0) << result.err;
          EXPECT_EQ(ReadFile(target), Written(command, old));
          continue;
        }
        const bool named = at == LinkAt::kFile && !row.viaCallersLink;
        EXPECT_TOOL_RESULT(result, 3, "",
                           HasSubstr(": refused: it " + std::string(named ? "is" : "leads to ")));
        EXPECT_THAT(result.err, HasSubstr(std::string("a symbolic link") + kShared));
        EXPECT_EQ(ReadFile(target), old);
      }
    }
  }
}

// check keeps the keys of a pipe, and load a pipe's records for an existing
// FILE, in a file in $TMPDIR.
TEST_F(PlantedLinkTest, TheTemporaryFolderIsReachedByTheSameRule) {
  if (geteuid() != 0) GTEST_SKIP() << "making other users' links takes root";
  const std::string folder = dir_.File("temporary");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string file = dir_.FileWith("catalog.idx", RecordBytes("old", "kept"));
  for (const PlantedLinkCase& row : kPlantedLinkCases) {
    for (const std::string command : {"check", "load"}) {
      SCOPED_TRACE(std::string(row.what) + ", " + command);
      const std::string link = PlantLink(dir_.path(), row, folder);
      ASSERT_FALSE(link.empty()) << "cannot plant the link";
      ToolRun run;
      run.input = command == "check" ? RecordBytes("k", "v") : "k\tv\n";
      run.environment = {"TMPDIR=" + link};
      const ToolResult result =
          command == "check" ? RunTool({"check", "-"}, run) : RunTool({"load", file, "-"}, run);
      RemovePlantedLink(dir_.path());
      if (row.followed) {
        EXPECT_EQ(result.status, 0) << result.err;
        continue;
      }
      EXPECT_TOOL_RESULT(result, 3, "", HasSubstr(std::string("a symbolic link") + kShared));
    }
  }
}

TEST_F(PlantedLinkTest, WritersKeepOutOfAFileThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "making other users' files takes root";
  const std::string old = RecordBytes("old", "kept");
  for (const PlantedFileCase& row : kPlantedFileCases) {
    for (const std::string command : {"put", "load", "recover"}) {
      SCOPED_TRACE(std::string(row.what) + ", " + command);
      const std::string file = PlantFile(dir_.path(), row, old);
      ASSERT_FALSE(file.empty()) << "cannot plant the file";
      const ToolResult result = Write(command, file);
      const std::string left = ReadFile(file);
      RemovePlantedLink(dir_.path());
      if (row.written) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(left, Written(command, old));
        continue;
      }
      EXPECT_TOOL_RESULT(result, 3, "",
                         HasSubstr(": refused: it is a file" + std::string(kShared)));
      EXPECT_EQ(left, old);
    }
  }
}

TEST_F(PlantedLinkTest, ReadersReadAFileThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "making other users' files takes root";
  const PlantedFileCase& stranger = kPlantedFileCases[0];
  const std::string file = PlantFile(dir_.path(), stranger, RecordBytes("k", "v"));
  ASSERT_FALSE(file.empty()) << "cannot plant the file";
  EXPECT_TOOL_RESULT(RunTool({"get", file, "k"}), 0, "v\n", ::testing::IsEmpty());
  RemovePlantedLink(dir_.path());
}

}  // namespace
}  // namespace tqtest
