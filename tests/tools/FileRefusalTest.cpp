// Files only where files are meant: every subcommand refuses a FIFO, a
// device, a directory and a file of /proc before it opens it, for reading
// and for writing.
#include <sys/stat.h>
#include <unistd.h>

#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::HasSubstr;

struct Unfit {
  const char* what;
  std::string readPath;   // to read from
  std::string writePath;  // to write to; harmless if it were written
};

class FileRefusalTest : public ToolTest {
 protected:
  void SetUp() override {
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zeroLink = dir_.File("zero-link");
    ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);
    const std::string folder = dir_.File("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    unfit_ = {
        {"a FIFO (named pipe)", fifo, fifo},
        {"a character device", "/dev/zero", "/dev/zero"},
        {"a character device", zeroLink, zeroLink},
        {"a directory", folder, folder},
        // /proc files report as regular files; writing to this one would
        // only rename the program's own thread.
        {"a file of the kernel's proc filesystem", "/proc/self/status", "/proc/self/comm"},
    };
    WriteFile(dir_.File("good.idx"), RecordBytes("a", "1"));
    WriteFile(dir_.File("dump.txt"), "a\t1\n");
    zeroLink_ = zeroLink;
  }

  // A FIFO blocks its opener: a refusal that came too late would hang.
  static void ExpectRefused(const std::vector<std::string>& args, const Unfit& unfit,
                            const std::string& path) {
    ToolRun run;
    run.timeoutSeconds = 60;
    const ToolResult result = RunTool(args, run);
    EXPECT_EQ(result.status, 3) << args[0] << " " << path << "\n" << result;
    EXPECT_EQ(result.out, "") << result;
    EXPECT_THAT(result.err, HasSubstr("tqindex: " + path + ": refused: it is " + unfit.what +
                                      ", not a regular file"))
        << args[0];
  }

  std::vector<Unfit> unfit_;
  std::string zeroLink_;
};

TEST_F(FileRefusalTest, ReadersRefuseWhatIsNoRegularFile) {
  const std::string good = dir_.File("good.idx");
  const std::string out = dir_.File("out.idx");
  for (const Unfit& unfit : unfit_) {
    const std::string& path = unfit.readPath;
    ExpectRefused({"dump", path}, unfit, path);
    ExpectRefused({"get", path, "a"}, unfit, path);
    ExpectRefused({"check", path}, unfit, path);
    ExpectRefused({"load", out, path}, unfit, path);
    ExpectRefused({"recover", path, out}, unfit, path);
  }
  EXPECT_FALSE(FileExists(out));
}

// recover replaces OUT by a rename, which would replace a link itself, so
// it refuses any link.
TEST_F(FileRefusalTest, WritersRefuseWhatIsNoRegularFile) {
  const std::string good = dir_.File("good.idx");
  const Unfit link = {"a symbolic link", zeroLink_, zeroLink_};
  for (const Unfit& unfit : unfit_) {
    const std::string& path = unfit.writePath;
    ExpectRefused({"put", path, "k", "v"}, unfit, path);
    ExpectRefused({"load", path, dir_.File("dump.txt")}, unfit, path);
    ExpectRefused({"recover", good, path}, path == zeroLink_ ? link : unfit, path);
  }
}

TEST_F(FileRefusalTest, PruneListRefusesAPruningFileThatIsNoRegularFile) {
  for (const Unfit& unfit : unfit_) {
    const std::string pruningFile = dir_.File("SAP_Backint_Delete_snap");
    ASSERT_EQ(::symlink(unfit.readPath.c_str(), pruningFile.c_str()), 0);
    ExpectRefused({"prune-list", dir_.path(), "--app-type", "61", "--cache", "snap"}, unfit,
                  pruningFile);
    ::unlink(pruningFile.c_str());
  }
}

}  // namespace
}  // namespace tqtest
