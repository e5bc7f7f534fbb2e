// put and load through a symbolic link at FILE: a link that another user
// planted in a shared sticky folder is refused with exit 3 and the file it
// points to is left as it is; every other link is followed, as before.
#include "PlantedLinks.h"
#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PlantedLinkTest : public ToolTest {};

TEST_F(PlantedLinkTest, PutAndLoadFollowNoLinkThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "making other users' links takes root";
  const std::string target = dir_.File("catalog.idx");
  const std::string old = RecordBytes("old", "kept");
  ToolRun input;
  input.input = "k\tv\n";
  for (const PlantedLinkCase& row : kPlantedLinkCases) {
    for (const std::string command : {"put", "load"}) {
      SCOPED_TRACE(std::string(row.what) + ", " + command);
      WriteFile(target, old);
      const std::string file = PlantLink(dir_.path(), row, target);
      ASSERT_FALSE(file.empty()) << "cannot plant the link";
      const ToolResult result =
          command == "put" ? RunTool({"put", file, "k", "v"}) : RunTool({"load", file, "-"}, input);
      RemovePlantedLink(dir_.path());
      if (row.followed) {
        EXPECT_TOOL_RESULT(result, 0, "", IsEmpty());
        EXPECT_EQ(ReadFile(target), old + RecordBytes("k", "v"));
        continue;
      }
      EXPECT_TOOL_RESULT(
          result, 3, "",
          HasSubstr(": refused: it " + std::string(row.viaCallersLink ? "leads to " : "is ")));
      EXPECT_THAT(result.err, HasSubstr("a symbolic link in a sticky folder that anyone may "
                                        "write to, owned by neither you nor the folder's owner"));
      EXPECT_EQ(ReadFile(target), old);
    }
  }
}

}  // namespace
}  // namespace tqtest
