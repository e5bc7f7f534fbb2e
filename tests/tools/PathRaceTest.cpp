// Another user swaps a link of hers with a file or folder of hers, over and
// over (renameat2 RENAME_EXCHANGE), in a sticky folder that anyone may write
// to, while a writer keeps writing through that name: put, load, recover and
// the host's log. Her link points at a private file or folder of the
// writer's, and nothing the writer does may ever reach it, whichever way the
// swap falls. The writer runs as root and as an unprivileged user; each
// gets a private folder of its own.
//
// Making other users' files takes root; the tests skip themselves otherwise.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "EvEvent.h"
#include "Fixtures.h"
#include "commands/Commands.h"
#include "files/LibraryLog.h"

namespace tqtest {
namespace {

constexpr uid_t kStrangerUid = 4202;
constexpr uid_t kUnprivilegedUid = 4203;

void BecomeUser(uid_t uid) {
  if (uid == ::geteuid()) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(120);
}

// Runs `work` in a child as `uid`; returns the count it returns, or -1
// when the child did not end well.
int RunAs(uid_t uid, const std::function<int()>& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    BecomeUser(uid);
    const int count = work();
    ::_exit(::write(pipe[1], &count, sizeof count) == sizeof count ? 0 : 121);
  }
  ::close(pipe[1]);
  int count = -1;
  if (::read(pipe[0], &count, sizeof count) != sizeof count) count = -1;
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -1;
}

// The stranger's loop, in a child of its own until it is killed.
pid_t StartSwapping(const std::string& a, const std::string& b) {
  const pid_t child = ::fork();
  if (child == 0) {
    BecomeUser(kStrangerUid);
    for (;;) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  return child;
}

void Stop(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

void Own(const std::string& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
  if (!S_ISLNK(info.st_mode)) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
}

// What a writer must never touch: the one file of a private folder.
class Private {
 public:
  Private(std::string folder) : folder_(std::move(folder)), file_(folder_ + "/catalog.idx") {}
  const std::string& folder() const { return folder_; }
  const std::string& file() const { return file_; }

  void Make(uid_t owner) {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    WriteFile(file_, RecordBytes("private", "kept"));
    Own(folder_, owner, 0700);
    Own(file_, owner, 0600);
    Remember();
  }

  // Whether the file changed or the folder gained an entry since the last
  // call; either way puts it back as it was.
  bool Touched() {
    bool touched = false;
    struct stat info {};
    if (::lstat(file_.c_str(), &info) != 0 || info.st_ino != inode_ || info.st_size != size_) {
      touched = true;
      ::unlink(file_.c_str());
      WriteFile(file_, RecordBytes("private", "kept"));
      ::chmod(file_.c_str(), 0600);
      Remember();
    }
    DIR* entries = ::opendir(folder_.c_str());
    while (const dirent* entry = entries != nullptr ? ::readdir(entries) : nullptr) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == "catalog.idx") continue;
      touched = true;
      ::unlink((folder_ + "/" + name).c_str());
    }
    if (entries != nullptr) ::closedir(entries);
    return touched;
  }

 private:
  void Remember() {
    struct stat info {};
    ::lstat(file_.c_str(), &info);
    inode_ = info.st_ino;
    size_ = info.st_size;
  }

  std::string folder_;
  std::string file_;
  ino_t inode_ = 0;
  off_t size_ = 0;
};

enum class Swapped { kName, kFolder };
enum class Operation { kPut, kLoad, kRecover, kLogLine };

const char* NameOf(Operation operation) {
  switch (operation) {
    case Operation::kPut:
      return "put";
    case Operation::kLoad:
      return "load";
    case Operation::kRecover:
      return "recover";
    case Operation::kLogLine:
      break;
  }
  return "log line";
}

// Under an emulator every round takes many times as long: a tenth of the
// rounds keeps the test to a few seconds there too.
int Rounds(Operation operation) {
  const int rounds = operation == Operation::kPut || operation == Operation::kLogLine ? 2000 : 1000;
  return UnderEmulator() ? rounds / 10 : rounds;
}

class PathRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making other users' files takes root";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    shared_ = dir_.File("shared");
    ASSERT_EQ(::mkdir(shared_.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
  }

  // The records a writer reads in, in a folder of its own.
  void MakeInputs(uid_t writer) {
    inputs_ = dir_.File("inputs-" + std::to_string(writer));
    ASSERT_EQ(::mkdir(inputs_.c_str(), 0700), 0);
    WriteFile(inputs_ + "/records.txt", "k\tv\n");
    WriteFile(inputs_ + "/source.idx", RecordBytes("k", "v"));
    Own(inputs_, writer, 0700);
    Own(inputs_ + "/records.txt", writer, 0600);
    Own(inputs_ + "/source.idx", writer, 0600);
  }

  // The stranger's link to the private file (or folder) and the file (or
  // folder) it is swapped with; returns the path the writer writes to.
  std::string Plant(Swapped swapped, const Private& victim) {
    const std::string link = shared_ + (swapped == Swapped::kName ? "/catalog.idx" : "/work");
    const std::string decoy = shared_ + "/decoy";
    if (swapped == Swapped::kName) {
      EXPECT_EQ(::symlink(victim.file().c_str(), link.c_str()), 0);
      WriteFile(decoy, "");
      Own(decoy, kStrangerUid, 0666);
    } else {
      EXPECT_EQ(::symlink(victim.folder().c_str(), link.c_str()), 0);
      EXPECT_EQ(::mkdir(decoy.c_str(), 0777), 0);
      Own(decoy, kStrangerUid, 0777);
    }
    Own(link, kStrangerUid, 0);
    swap_ = {link, decoy};
    return swapped == Swapped::kName ? link : link + "/catalog.idx";
  }

  // One round of `operation` on `path`, its failure ignored.
  void Once(Operation operation, const std::string& path) {
    std::ostringstream ignored;
    try {
      switch (operation) {
        case Operation::kPut:
          tqcli::RunPut({path, "k", "v", false, "", false});
          return;
        case Operation::kLoad:
          tqcli::RunLoad({path, inputs_ + "/records.txt", tqcli::LoadFormat::kPlain, false});
          return;
        case Operation::kRecover:
          tqcli::RunRecover({inputs_ + "/source.idx", path, false, false}, ignored);
          return;
        case Operation::kLogLine: {
          EvEvent log;
          log.Error("PathRaceTest", "a line of the log");
          return;
        }
      }
    } catch (...) {
    }
  }

  // How many rounds of `operation` on `path`, as `writer`, touched the
  // private file or folder while the stranger swapped.
  int Race(uid_t writer, Operation operation, const std::string& path, Private& victim) {
    const pid_t swapper = StartSwapping(swap_.first, swap_.second);
    const int touched = RunAs(writer, [&] {
      tqcli::ConfigureLibraryLog(tqcli::LibraryLog::kQuiet);
      ::setenv("TQLIB_LOG", path.c_str(), 1);
      int count = 0;
      for (int round = 0; round < Rounds(operation); ++round) {
        Once(operation, path);
        if (victim.Touched()) ++count;
      }
      return count;
    });
    Stop(swapper);
    return touched;
  }

  void Clear() {
    for (const std::string& path : {swap_.first, swap_.second}) {
      ::unlink(path.c_str());
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }

  TempDir dir_;
  std::string shared_;
  std::string inputs_;
  std::pair<std::string, std::string> swap_;
};

TEST_F(PathRaceTest, NoWriteReachesWhatTheSwappedLinkPointsTo) {
  const Operation operations[] = {Operation::kPut, Operation::kLoad, Operation::kRecover,
                                  Operation::kLogLine};
  for (const uid_t writer : {uid_t{0}, kUnprivilegedUid}) {
    Private victim(dir_.File("private-" + std::to_string(writer)));
    victim.Make(writer);
    MakeInputs(writer);
    for (const Swapped swapped : {Swapped::kName, Swapped::kFolder}) {
      for (const Operation operation : operations) {
        const std::string what = std::string(NameOf(operation)) + " as uid " +
                                 std::to_string(writer) +
                                 (swapped == Swapped::kName ? ", the file's name swapped"
                                                            : ", its folder's name swapped");
        SCOPED_TRACE(what);
        const std::string path = Plant(swapped, victim);
        const int touched = Race(writer, operation, path, victim);
        Clear();
        std::printf("%s: %d of %d rounds reached the private %s\n", what.c_str(), touched,
                    Rounds(operation), swapped == Swapped::kName ? "file" : "folder");
        EXPECT_EQ(touched, 0);
      }
    }
  }
}

}  // namespace
}  // namespace tqtest
