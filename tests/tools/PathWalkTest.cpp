// The path walk on paths of every shape that needs no other user: what it
// opens is what the kernel's own lookup finds, and what it refuses it
// refuses without opening or blocking.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Fixtures.h"
#include "shared/PathWalk.h"

namespace tqtest {
namespace {

using tqindex::PathRefusal;

class PathWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0700), 0);
    WriteFile(dir_.File("sub/file"), "bytes");
    ASSERT_EQ(::symlink("sub/file", dir_.File("relative").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.File("relative").c_str(), dir_.File("chain").c_str()), 0);
    ASSERT_EQ(::symlink("sub", dir_.File("folder").c_str()), 0);
    ASSERT_EQ(::symlink("loop", dir_.File("loop").c_str()), 0);
    ASSERT_EQ(::symlink("sub/missing", dir_.File("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  }

  TempDir dir_;
};

TEST_F(PathWalkTest, OpensWhatTheKernelFindsAndRefusesTheRest) {
  struct Case {
    std::string path;
    PathRefusal refusal;
    int error;  // for kSystem
  };
  const std::string d = dir_.path();
  const Case cases[] = {
      {d + "/sub/file", PathRefusal::kNone, 0},
      {d + "//sub/./file", PathRefusal::kNone, 0},
      {d + "/sub/../sub/file", PathRefusal::kNone, 0},
      {d + "/relative", PathRefusal::kNone, 0},
      {d + "/chain", PathRefusal::kNone, 0},
      {d + "/folder/file", PathRefusal::kNone, 0},
      {d + "/folder/../folder/file", PathRefusal::kNone, 0},
      {d + "/loop", PathRefusal::kSystem, ELOOP},
      {d + "/loop/file", PathRefusal::kSystem, ELOOP},
      {d + "/dangling", PathRefusal::kSystem, ENOENT},
      {d + "/sub/file/", PathRefusal::kSystem, ENOTDIR},
      {d + "/sub/file/x", PathRefusal::kSystem, ENOTDIR},
      {d + "/missing/file", PathRefusal::kSystem, ENOENT},
      {"", PathRefusal::kSystem, ENOENT},
      {d + "/fifo", PathRefusal::kNotRegular, 0},  // not opened: it would block
      {d + "/sub", PathRefusal::kNotRegular, 0},
      {d + "/folder/", PathRefusal::kNotRegular, 0},
      {"/", PathRefusal::kNotRegular, 0},
  };
  struct stat expected {};
  ASSERT_EQ(::stat(dir_.File("sub/file").c_str(), &expected), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    tqindex::WalkedPath walked;
    const bool opened = tqindex::OpenWalkedPath(c.path.c_str(), tqindex::PathRequest(), walked);
    EXPECT_EQ(opened, c.refusal == PathRefusal::kNone);
    EXPECT_EQ(walked.refusal, c.refusal);
    if (c.refusal == PathRefusal::kSystem) {
      EXPECT_EQ(walked.error, c.error);
    }
    if (!opened) continue;
    EXPECT_EQ(walked.info.st_ino, expected.st_ino);
    EXPECT_STREQ(walked.name, "file");
    char bytes[8] = {};
    EXPECT_EQ(::read(walked.descriptor, bytes, sizeof bytes), 5);
  }
}

TEST_F(PathWalkTest, RelativePathsStartAtTheWorkingFolder) {
  char before[PATH_MAX];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  tqindex::WalkedPath walked;
  const bool opened = tqindex::OpenWalkedPath("folder/file", tqindex::PathRequest(), walked);
  ASSERT_EQ(::chdir(before), 0);
  EXPECT_TRUE(opened);
}

TEST_F(PathWalkTest, MakesAMissingFileWhereTheWalkEnds) {
  tqindex::PathRequest request;
  request.flags = O_RDWR;
  request.create = true;
  for (const std::string name : {"dangling", "folder/new", "new"}) {
    SCOPED_TRACE(name);
    tqindex::WalkedPath walked;
    ASSERT_TRUE(tqindex::OpenWalkedPath(dir_.File(name).c_str(), request, walked));
    EXPECT_TRUE(walked.made);
    tqindex::WalkedPath again;
    ASSERT_TRUE(tqindex::OpenWalkedPath(dir_.File(name).c_str(), request, again));
    EXPECT_FALSE(again.made);
    EXPECT_EQ(again.info.st_ino, walked.info.st_ino);
  }
  EXPECT_TRUE(FileExists(dir_.File("sub/missing")));
  EXPECT_TRUE(FileExists(dir_.File("sub/new")));
}

TEST_F(PathWalkTest, ALinkAsTheLastNameIsRefusedWhenNotToBeFollowed) {
  tqindex::PathRequest request;
  request.followLast = false;
  tqindex::WalkedPath walked;
  EXPECT_FALSE(tqindex::OpenWalkedPath(dir_.File("relative").c_str(), request, walked));
  EXPECT_EQ(walked.refusal, PathRefusal::kLastIsLink);
  EXPECT_EQ(std::string(walked.at), dir_.File("relative"));
  tqindex::WalkedPath throughFolder;
  EXPECT_TRUE(tqindex::OpenWalkedPath(dir_.File("folder/file").c_str(), request, throughFolder));
}

}  // namespace
}  // namespace tqtest
