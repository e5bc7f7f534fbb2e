// The stand-in host's log: destination, level and layout of its lines.
//
// Each case logs in a child process with its own environment and its standard
// error in a file, so the test process keeps its environment and its output.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EvEvent.h"
#include "TestSupport.h"

namespace {

using Environment = std::vector<std::pair<const char*, std::optional<std::string>>>;

class HostLogTest : public ::testing::Test {
 protected:
  // Runs `body` in a child inside the temporary folder, with `environment`
  // applied and standard error sent to stderrPath(). The child's exit status
  // is what the body returns.
  void RunChild(const Environment& environment, const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (const auto& [name, value] : environment) {
        if (value)
          setenv(name, value->c_str(), 1);
        else
          unsetenv(name);
      }
      const int err = open(stderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(dir_.path().c_str()) != 0) _exit(100);
      _exit(body());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  std::string stderrPath() const { return dir_.File("stderr"); }
  std::set<std::string> FilesMade() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::string Stderr() const { return tqtest::ReadFile(stderrPath()); }

  tqtest::TempDir dir_;
};

// Lines of `text`, each ended by LF; a missing last LF counts as a fault.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "unfinished last line in " << testing::PrintToString(text);
  return lines;
}

// A line is "<tail>" or "<prefix> <tail>".
bool EndsAsLogLine(const std::string& line, const std::string& tail) {
  if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  return line.size() == tail.size() || line[line.size() - tail.size() - 1] == ' ';
}

void ExpectLogLines(const std::string& text, const std::vector<std::string>& tails) {
  const std::vector<std::string> lines = LinesOf(text);
  ASSERT_EQ(lines.size(), tails.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(EndsAsLogLine(lines[i], tails[i])) << lines[i] << "\ndoes not end with\n"
                                                   << tails[i];
}

int LogOneOfEach() {
  EvEvent event;
  event.Debug("Host::Test", "debug %d", 1);
  event.Error("Host::Test", "error %s", "two");
  return 0;
}

const char kDebugTail[] = "DEBUG Host::Test: debug 1";
const char kErrorTail[] = "ERROR Host::Test: error two";

TEST_F(HostLogTest, DestinationFollowsTQLIB_LOG) {
  const std::string logFile = dir_.File("log");
  struct Case {
    const char* name;
    std::optional<std::string> destination;
    bool toStderr;
    bool toFile;
  };
  const Case cases[] = {
      {"unset", std::nullopt, true, false},
      {"stderr", "stderr", true, false},
      {"off", "off", false, false},
      {"a file that is missing", logFile, false, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    unlink(logFile.c_str());
    RunChild({{"TQLIB_LOG", row.destination}, {"TQLIB_LOG_LEVEL", "debug"}}, LogOneOfEach);
    const std::vector<std::string> both = {kDebugTail, kErrorTail};
    ExpectLogLines(Stderr(), row.toStderr ? both : std::vector<std::string>{});
    // Nothing else is made, not even a file named after the value.
    const std::set<std::string> made =
        row.toFile ? std::set<std::string>{"stderr", "log"} : std::set<std::string>{"stderr"};
    EXPECT_EQ(FilesMade(), made);
    if (row.toFile) ExpectLogLines(tqtest::ReadFile(logFile), both);
  }
}

TEST_F(HostLogTest, FileDestinationIsAppendedToAndReadAtEachCall) {
  const std::string first = dir_.File("first"), second = dir_.File("second");
  tqtest::WriteFile(first, "kept\n");
  for (int run = 0; run < 2; ++run) {
    RunChild({{"TQLIB_LOG", first}, {"TQLIB_LOG_LEVEL", std::nullopt}}, [&] {
      EvEvent event;
      event.Error("Host::Test", "to %s", "first");
      setenv("TQLIB_LOG", second.c_str(), 1);
      event.Error("Host::Test", "to %s", "second");
      return 0;
    });
  }
  ExpectLogLines(tqtest::ReadFile(first),
                 {"kept", "ERROR Host::Test: to first", "ERROR Host::Test: to first"});
  ExpectLogLines(tqtest::ReadFile(second),
                 {"ERROR Host::Test: to second", "ERROR Host::Test: to second"});
  EXPECT_EQ(Stderr(), "");
}

TEST_F(HostLogTest, UnwritableFileDestinationDropsTheLine) {
  RunChild({{"TQLIB_LOG", dir_.File("missing/log")}, {"TQLIB_LOG_LEVEL", "debug"}}, LogOneOfEach);
  EXPECT_EQ(Stderr(), "");
  EXPECT_EQ(FilesMade(), (std::set<std::string>{"stderr"}));
}

TEST_F(HostLogTest, LevelFollowsTQLIB_LOG_LEVEL) {
  struct Case {
    std::optional<std::string> level;
    std::vector<std::string> tails;
  };
  const Case cases[] = {
      {std::nullopt, {kErrorTail}},
      {"error", {kErrorTail}},
      {"debug", {kDebugTail, kErrorTail}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.level.value_or("unset"));
    RunChild({{"TQLIB_LOG", "stderr"}, {"TQLIB_LOG_LEVEL", row.level}}, LogOneOfEach);
    ExpectLogLines(Stderr(), row.tails);
  }
}

TEST_F(HostLogTest, LineEndsWithLevelFunctionAndFormattedMessage) {
  const std::string longText(5000, 'x');
  RunChild({{"TQLIB_LOG", std::nullopt}, {"TQLIB_LOG_LEVEL", "debug"}}, [&] {
    EvEvent event;
    errno = EDOM;
    event.Debug("TQIndexMetaDataFile::ReadLine", "No buffer, mSize %d", 2048);
    event.Error("DeleteIndexFileParserBase::getParser", "%s, %d%%", "type", -61);
    event.Debug("Host::Test", "%s", longText.c_str());
    return errno == EDOM ? 0 : 1;  // logging leaves errno as it was
  });
  ExpectLogLines(Stderr(), {"DEBUG TQIndexMetaDataFile::ReadLine: No buffer, mSize 2048",
                            "ERROR DeleteIndexFileParserBase::getParser: type, -61%",
                            "DEBUG Host::Test: " + longText});
}

TEST_F(HostLogTest, LinesFromSeveralThreadsStayWhole) {
  constexpr int kThreads = 4, kLinesEach = 300;
  const std::string logFile = dir_.File("log");
  RunChild({{"TQLIB_LOG", logFile}, {"TQLIB_LOG_LEVEL", "debug"}}, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        EvEvent event;
        const std::string padding(200 + 37 * t, 'a' + t);
        for (int i = 0; i < kLinesEach; ++i)
          event.Debug("Host::Thread", "%d %d %s", t, i, padding.c_str());
      });
    }
    for (std::thread& thread : threads) thread.join();
    return 0;
  });
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLinesEach; ++i)
      expected.insert("DEBUG Host::Thread: " + std::to_string(t) + " " + std::to_string(i) + " " +
                      std::string(200 + 37 * t, 'a' + t));
  const std::vector<std::string> lines = LinesOf(tqtest::ReadFile(logFile));
  ASSERT_EQ(lines.size(), expected.size());
  for (const std::string& line : lines) {
    const size_t tail = line.find("DEBUG ");
    ASSERT_NE(tail, std::string::npos) << line;
    EXPECT_TRUE(EndsAsLogLine(line, line.substr(tail))) << line;
    EXPECT_EQ(expected.erase(line.substr(tail)), 1u) << "unexpected or repeated: " << line;
  }
}

}  // namespace
