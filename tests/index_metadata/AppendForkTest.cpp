// Appenders and fork and exec: a child forked while another thread
// appends, a child that appends through a stream it inherited, and a
// program started with objects open.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppendSupport.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

using tqtest::LookUp;
using tqtest::Record;
using tqtest::RecordOf;

class AppendForkTest : public tqtest::FileTest {};

// This toolchain's AddressSanitizer keeps its allocator's locks across a
// fork as they were: a child forked while another thread allocates waits
// for that thread for good, whatever the library does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorForksAnyMoment = false;
#else
constexpr bool kAllocatorForksAnyMoment = true;
#endif

pid_t StartChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  return child;
}

// The child's exit status, or -1 when it did not end by itself within
// `seconds` (it is killed then).
int ExitStatusWithin(pid_t child, int seconds) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0) return -1;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

int AppendRecord(const std::string& path, const Record& record) {
  TQIndexMetaDataFile file;
  if (file.Create(path) != 0 || file.GoToEnd() != 0) return 10;
  if (file.WriteRecord(record.first, record.second) <= 0) return 11;
  return file.Close() == 0 ? 0 : 12;
}

// Children forked while other threads look up appending streams all the
// time: each appends a record through an object of its own, and none waits
// for the thread's hold on the list, which the fork took along.
TEST_F(AppendForkTest, AChildForkedWhileOtherThreadsAppendAppendsToo) {
  if (!kAllocatorForksAnyMoment) GTEST_SKIP() << "the allocator cannot be forked at any moment";
  const std::string busy = dir_.FileWith("busy", "");
  const std::string shared = dir_.FileWith("shared", "");
  std::atomic<bool> stop{false};
  // Each object that starts or stops appending, and each lookup through an
  // appending one, takes the list's mutex.
  std::vector<std::thread> lookers;
  for (int t = 0; t < 4; ++t) {
    lookers.emplace_back([&] {
      while (!stop.load()) {
        TQIndexMetaDataFile file;
        if (file.Create(busy) != 0 || file.GoToEnd() != 0) return;
        for (int i = 0; i < 20; ++i) file.Find("missing");
        file.Close();
      }
    });
  }
  constexpr int kChildren = 200;
  int stuck = 0;
  for (int i = 0; i < kChildren; ++i) {
    const Record record = RecordOf("child-" + std::to_string(i), 40);
    const pid_t child = StartChild([&] { return AppendRecord(shared, record); });
    ASSERT_GT(child, 0);
    const int status = ExitStatusWithin(child, 5);
    EXPECT_EQ(status, 0) << record.first;
    stuck += status == -1;
  }
  stop = true;
  for (std::thread& looker : lookers) looker.join();
  EXPECT_EQ(stuck, 0);
  TQIndexMetaDataFile reader;
  ASSERT_EQ(reader.Open(shared), 0);
  const tqtest::FileCheck check = tqtest::CheckWalk(reader);
  EXPECT_EQ(check.whole.size(), static_cast<size_t>(kChildren));
  for (const auto& [key, count] : check.whole) EXPECT_EQ(count, 1) << key;
  std::printf("%d children forked beside appending threads, %d stuck\n", kChildren, stuck);
}

// The byte that every appender of the library locks.
constexpr off_t kAppendersLockByte = off_t{1} << 62;

bool LockAppendersByte(int descriptor, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kAppendersLockByte;
  lock.l_len = 1;
  return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

long long SizeOf(const std::string& path) {
  return static_cast<long long>(tqtest::ReadFile(path).size());
}

// A child appending through a stream it inherited shares the stream's open
// file description, and with it the appenders' lock, with its parent: it
// must lock through a description of its own, and so wait while the
// parent's holds the lock.
TEST_F(AppendForkTest, AChildAppendingThroughAnInheritedStreamWaitsForItsParentsLock) {
  const std::string path = dir_.FileWith("inherited", tqtest::RecordBytes("first", "record"));
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create(path), 0);
  ASSERT_EQ(file.GoToEnd(), 0);
  // As a hand-over of the parent's in progress would hold it.
  ASSERT_TRUE(LockAppendersByte(fileno(file.mFile), F_WRLCK));
  const long long before = SizeOf(path);
  const Record large = RecordOf("large", 3 << 20);  // handed over at once
  const pid_t child = StartChild([&] {
    return file.WriteRecord(large.first, large.second) ==
                   static_cast<int>(tqtest::RecordBytes(large.first, large.second).size())
               ? 0
               : 1;
  });
  ASSERT_GT(child, 0);
  usleep(300000);
  EXPECT_EQ(SizeOf(path), before) << "the child wrote while its parent held the lock";
  ASSERT_TRUE(LockAppendersByte(fileno(file.mFile), F_UNLCK));
  EXPECT_EQ(ExitStatusWithin(child, 10), 0);
  EXPECT_EQ(file.Close(), 0);
  ASSERT_EQ(file.Open(path), 0);
  EXPECT_EQ(tqtest::WalkOf(file), (std::vector<Record>{{"first", "record"}, large}));
}

// What a program started from the process holds open: the file each of
// its descriptors leads to.
std::vector<std::string> FilesOpenInAStartedProgram() {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = StartChild([&] {
    dup2(channel[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done",
          static_cast<char*>(nullptr));
    return 127;
  });
  close(channel[1]);
  std::string said;
  char chunk[4096];
  for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) > 0;) said.append(chunk, got);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return tqtest::LinesOf(said);
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// A program started while objects are open, one reading and one appending,
// holds no descriptor of theirs, nor with it the appenders' lock.
TEST_F(AppendForkTest, AProgramStartedHoldsNoDescriptorOfTheLibrarys) {
  const std::string readPath = RealPath(dir_.FileWith("read", tqtest::RecordBytes("k", "v")));
  const std::string appendPath = RealPath(dir_.FileWith("appended", ""));
  TQIndexMetaDataFile reader, appender;
  ASSERT_EQ(reader.Open(readPath), 0);
  ASSERT_EQ(appender.Create(appendPath), 0);
  ASSERT_EQ(appender.GoToEnd(), 0);
  ASSERT_GT(appender.WriteRecord("k", "v"), 0);
  const std::vector<std::string> open = FilesOpenInAStartedProgram();
  ASSERT_FALSE(open.empty());
  for (const std::string& file : open) {
    EXPECT_NE(file, readPath);
    EXPECT_NE(file, appendPath);
  }
  EXPECT_EQ(appender.Close(), 0);
}

}  // namespace
