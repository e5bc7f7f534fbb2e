// A new file for a writer is made without following a link that was placed
// at its path after the path was found missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "files/FileKind.h"

namespace tqtest {
namespace {

class FileKindTest : public FileTest {};

TEST_F(FileKindTest, MakeNewFileFollowsNoLinkAndTakesNoFileThatIsThere) {
  const std::string victim = dir_.File("victim");
  const std::string link = dir_.File("link");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  tqcli::FileIdentity identity;
  EXPECT_FALSE(tqcli::MakeNewFile(link, &identity));
  EXPECT_FALSE(FileExists(victim));

  WriteFile(victim, "kept");
  EXPECT_FALSE(tqcli::MakeNewFile(victim, &identity));
  EXPECT_EQ(ReadFile(victim), "kept");

  const std::string made = dir_.File("made");
  ASSERT_TRUE(tqcli::MakeNewFile(made, &identity));
  struct stat info;
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_size == 0);
  EXPECT_TRUE((tqcli::FileIdentity{info.st_dev, info.st_ino} == identity));
}

}  // namespace
}  // namespace tqtest
