// load met by what other processes do while it runs. Ctrl-C (SIGINT) or
// SIGTERM sent to the running program: during the append it hands over the
// records it has taken, says how many went in and which was the last, and
// exits 130; before the append it leaves every file as it was. An input
// file written to while it is checked is not appended, and an append that
// runs out of room says how far it came.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class LoadInterruptTest : public ToolTest {};

using Clock = std::chrono::steady_clock;

// A file of /proc, or nothing when it went meanwhile.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return text;
  char piece[4096];
  ssize_t got = 0;
  while ((got = ::read(descriptor, piece, sizeof piece)) > 0)
    text.append(piece, static_cast<size_t>(got));
  ::close(descriptor);
  return text;
}

std::string ReadLink(const std::string& path) {
  char target[4096];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Whether process `pid` has `path` open for writing (reading FILE's keys
// first opens it for reading only).
bool HasOpenForWriting(pid_t pid, const std::string& path) {
  const std::string process = "/proc/" + std::to_string(pid);
  for (const std::string& entry : FolderEntries(process + "/fd")) {
    if (ReadLink(process + "/fd/" + entry) != path) continue;
    const std::string info = ReadProcFile(process + "/fdinfo/" + entry);
    const size_t flags = info.find("flags:");
    if (flags != std::string::npos &&
        (std::stoul(info.substr(flags + 6), nullptr, 8) & O_ACCMODE) != O_RDONLY)
      return true;
  }
  return false;
}

// Waits, up to `seconds`, until `ready` holds.
template <typename Ready>
bool WaitFor(Ready ready, int seconds = 60) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Process `pid` waits in a read of a pipe: what the kernel shows of where
// it sleeps, or, where that is hidden, a while after its input was taken.
void WaitUntilReadingPipe(pid_t pid) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  if (!WaitFor([&] { return ReadProcFile(wchan).find("pipe_read") != std::string::npos; }, 10))
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Process `pid` waits for the append lock on `file`: it has the file open
// for writing and sleeps in the lock's wait or between its tries (checking
// that it may write the file opens it too, but never sleeps), or, where the
// kernel hides where it sleeps, a while after it opened the file.
void WaitUntilWaitingForLock(pid_t pid, const std::string& file) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  EXPECT_TRUE(WaitFor([&] { return HasOpenForWriting(pid, file); }));
  if (!WaitFor(
          [&] {
            const std::string where = ReadProcFile(wchan);
            return (where.find("setlk") != std::string::npos ||
                    where.find("nanosleep") != std::string::npos) &&
                   HasOpenForWriting(pid, file);
          },
          10))
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// The append lock that every appender of the library takes around each
// hand-over of its records: while the test holds it, the next hand-over
// waits for it.
bool SetAppendLock(int descriptor, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t{1} << 62;
  lock.l_len = 1;
  return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

std::string NumberedKey(long i) {
  char key[24];
  std::snprintf(key, sizeof key, "k%07ld", i);
  return key;
}

// The signal comes while a hand-over of the append waits for the lock, well
// before the end of the input: the records taken by then go in whole, and
// the rest of the input loads later from the line named.
TEST_F(LoadInterruptTest, AnInterruptedAppendEndsItsRecordsAndSaysWhereToGoOn) {
  constexpr long kLines = 1000000;
  std::string input, records;
  std::vector<std::string> recordOf(kLines + 1);
  for (long i = 1; i <= kLines; ++i) {
    input += NumberedKey(i) + "\t" + std::to_string(i) + "\n";
    recordOf[i] = RecordBytes(NumberedKey(i), std::to_string(i));
  }
  const std::string inputFile = dir_.File("input.txt");
  WriteFile(inputFile, input);
  const std::string file = dir_.File("catalog.idx");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    WriteFile(file, RecordBytes("old", "kept"));
    const int lock = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(SetAppendLock(lock, F_WRLCK)) << std::strerror(errno);
    ToolRun run;
    run.timeoutSeconds = 120;
    run.errorIsTerminal = true;
    run.environment = {"TQINDEX_PROGRESS_DELAY_MS=0"};
    run.whileRunning = [&](pid_t pid) {
      // Opening FILE for the append moves to its end under the lock: let
      // that pass, then take the lock back before the records' hand-overs.
      WaitUntilWaitingForLock(pid, file);
      SetAppendLock(lock, F_UNLCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (!SetAppendLock(lock, F_WRLCK)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(pid, signal);
      ::close(lock);
    };
    const ToolResult result = RunTool({"load", "--no-sync", file, inputFile}, run);
    EXPECT_EQ(result.status, 130) << result;
    const std::regex said(
        "\r\x1b\\[Ktqindex: " + file +
        ": interrupted: ([0-9]+) of 1000000 records went in, the last from line \\1 of " +
        inputFile + " \\(key k0*\\1\\); the lines after it were not appended\n$");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.err, match, said)) << result;
    const long appended = std::stol(match[1]);
    ASSERT_LT(appended, kLines);
    std::string expected = RecordBytes("old", "kept");
    for (long i = 1; i <= appended; ++i) expected += recordOf[i];
    EXPECT_TRUE(ReadFile(file) == expected) << appended;
    // As docs/tool.md says: the rest from the line after the last.
    const ToolResult rest = RunShell("tail -n +" + std::to_string(appended + 1) + " " + inputFile +
                                         " | tqindex load --no-sync " + file,
                                     dir_.path());
    EXPECT_EQ(rest.status, 0) << rest;
    for (long i = appended + 1; i <= kLines; ++i) expected += recordOf[i];
    EXPECT_TRUE(ReadFile(file) == expected);
  }
}

// The input file grows while it is checked: the second reading would not
// be the first, so nothing is appended.
TEST_F(LoadInterruptTest, AnInputThatChangesWhileItIsCheckedIsNotAppended) {
  std::string input;
  for (long i = 1; i <= 1000000; ++i) input += NumberedKey(i) + "\t1\n";
  const std::string inputFile = dir_.File("input.txt");
  WriteFile(inputFile, input);
  const std::string file = dir_.File("catalog.idx");
  WriteFile(file, RecordBytes("old", "kept"));
  ToolRun run;
  run.timeoutSeconds = 120;
  run.whileRunning = [&](pid_t pid) {
    // Once the check has begun to read, a line more.
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo/";
    EXPECT_TRUE(WaitFor([&] {
      for (const std::string& entry : FolderEntries(fdinfo)) {
        if (ReadLink("/proc/" + std::to_string(pid) + "/fd/" + entry) != inputFile) continue;
        const std::string info = ReadProcFile(fdinfo + entry);
        const size_t pos = info.find("pos:");
        if (pos != std::string::npos && std::stoull(info.substr(pos + 4)) > 0) return true;
      }
      return false;
    }));
    const int appending = ::open(inputFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_EQ(::write(appending, "zz\t1\n", 5), 5);
    ::close(appending);
  };
  EXPECT_TOOL_RESULT(RunTool({"load", "--no-sync", file, inputFile}, run), 3, "",
                     HasSubstr(inputFile + ": cannot append its records: it changed while it "
                                           "was checked; nothing was appended\n"));
  EXPECT_EQ(ReadFile(file), RecordBytes("old", "kept"));
}

// The filesystem fills up after load has seen room for its records: the
// message says how many went in, as the file shows them, and whether one
// was cut short. Needs a filesystem of its own, small enough to fill: a
// tmpfs, which only root may mount.
TEST_F(LoadInterruptTest, AnAppendThatRunsOutOfRoomSaysHowManyRecordsWentIn) {
  const std::string folder = dir_.File("small");
  const tqtest::SmallTmpfs tmpfs(folder, 256 * 1024);
  ASSERT_TRUE(tqtest::FileExists(folder));
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(tmpfs.error());
  const std::string file = folder + "/catalog.idx";
  WriteFile(file, RecordBytes("old", "kept"));
  constexpr long kLines = 6000;  // 90,000 bytes of records, of 15 each
  std::string input;
  for (long i = 1; i <= kLines; ++i) input += NumberedKey(i) + "\t1\n";
  const std::string inputFile = dir_.File("input.txt");
  WriteFile(inputFile, input);
  const int lock = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(SetAppendLock(lock, F_WRLCK)) << std::strerror(errno);
  ToolRun run;
  run.timeoutSeconds = 120;
  run.whileRunning = [&](pid_t pid) {
    // Opening FILE for the append waits for the lock, after the room was
    // seen; meanwhile another file takes every free block.
    WaitUntilWaitingForLock(pid, file);
    const int filler = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    ::close(lock);
  };
  const ToolResult result = RunTool({"load", "--no-sync", file, inputFile}, run);
  const std::string stored = ReadFile(file);
  const size_t recordBytes = RecordBytes(NumberedKey(1), "1").size();
  const size_t appended = stored.size() - RecordBytes("old", "kept").size();
  const size_t whole = appended / recordBytes;
  ASSERT_LT(whole, static_cast<size_t>(kLines)) << result;
  std::string expected = RecordBytes("old", "kept");
  for (long i = 1; i <= static_cast<long>(whole); ++i) expected += RecordBytes(NumberedKey(i), "1");
  EXPECT_TRUE(stored.substr(0, expected.size()) == expected);
  EXPECT_TOOL_RESULT(
      result, 3, "",
      HasSubstr(file + ": cannot write: No space left on device; " + std::to_string(whole) +
                " of 6000 records went in" +
                (appended % recordBytes != 0
                     ? ", and one more was cut short, which the next append to the file ends\n"
                     : "\n")));
}

// Stopped while it reads a pipe that has not ended, before anything was
// appended: a new file is not made, an existing one is left as it was, and
// no file is left beside it.
TEST_F(LoadInterruptTest, AnInterruptedLoadBeforeItsAppendLeavesTheFilesAsTheyWere) {
  const std::string fifo = dir_.File("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string existing = dir_.File("existing.idx");
  WriteFile(existing, RecordBytes("old", "kept"));
  struct Case {
    std::string file;
    std::string said;
  };
  const Case cases[] = {
      {dir_.File("new.idx"), dir_.File("new.idx") + ": interrupted; the file was not made"},
      {existing, existing + ": interrupted while standard input was checked; nothing was appended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Held open, so that the pipe never ends; one line is in it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::write(writer, "a\t1\n", 4), 4);
    ToolRun run;
    run.timeoutSeconds = 60;
    run.inputPath = fifo;
    run.whileRunning = [&](pid_t pid) {
      int unread = 1;
      EXPECT_TRUE(WaitFor([&] { return ::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0; }));
      WaitUntilReadingPipe(pid);
      ::kill(pid, SIGINT);
    };
    EXPECT_TOOL_RESULT(RunTool({"load", c.file, "-"}, run), 130, "",
                       HasSubstr("tqindex: " + c.said + "\n"));
    ::close(writer);
  }
  EXPECT_EQ(ReadFile(existing), RecordBytes("old", "kept"));
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"existing.idx", "in.fifo"}));
}

}  // namespace
}  // namespace tqtest
