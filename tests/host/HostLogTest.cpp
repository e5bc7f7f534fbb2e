// The stand-in host's log: destination, level and layout of its lines.
//
// Each case logs in a child process with its own environment and its standard
// error in a file, so the test process keeps its environment and its output.
#include <fcntl.h>
#include <sys/stat.h>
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
#include "PlantedLinks.h"
#include "StderrProbeCommand.h"  // kStderrProbeCommand: the emulator's words, then the program
#include "TestSupport.h"
#include "TqLibTestHook.h"

namespace {

using Environment = std::vector<std::pair<const char*, std::optional<std::string>>>;

// A child that hangs is ended by SIGALRM after this long and fails its test,
// rather than holding up the suite.
constexpr unsigned kChildSeconds = 30;

void Apply(const Environment& environment) {
  for (const auto& [name, value] : environment) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
}

// Waits for `child`; its exit status, or -1 (with a failure) when a signal
// ended it.
int ExitStatusOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "waitpid failed";
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  ADD_FAILURE() << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return -1;
}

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
      alarm(kChildSeconds);
      Apply(environment);
      const int err = open(stderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(dir_.path().c_str()) != 0) _exit(100);
      TqLibTakeStderrAsLoaded();
      _exit(body());
    }
    EXPECT_EQ(ExitStatusOf(child), 0);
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

// A line is "<tail>" or "<prefix> <tail>".
bool EndsAsLogLine(const std::string& line, const std::string& tail) {
  if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  return line.size() == tail.size() || line[line.size() - tail.size() - 1] == ' ';
}

void ExpectLogLines(const std::string& text, const std::vector<std::string>& tails) {
  const std::vector<std::string> lines = tqtest::LinesOf(text);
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

// A link at the destination is followed as the tool's writers follow one:
// through a link that another user planted, the line is lost rather than
// appended to the file it points to, or a file made there.
TEST_F(HostLogTest, FileDestinationFollowsNoLinkThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "making other users' links takes root";
  const std::string target = dir_.File("target");
  const std::vector<std::string> logged = {"kept", "ERROR Host::Test: through a link"};
  for (const tqtest::PlantedLinkCase& row : tqtest::kPlantedLinkCases) {
    for (const tqtest::LinkAt at : {tqtest::LinkAt::kFile, tqtest::LinkAt::kFolder}) {
      for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(std::string(row.what) + (at == tqtest::LinkAt::kFile ? "" : ", up") +
                     (targetExists ? "" : ", to a missing file"));
        if (targetExists) tqtest::WriteFile(target, "kept\n");
        const std::string destination = tqtest::PlantLink(dir_.path(), row, target, at);
        ASSERT_FALSE(destination.empty()) << "cannot plant the link";
        RunChild({{"TQLIB_LOG", destination}, {"TQLIB_LOG_LEVEL", std::nullopt}}, [] {
          EvEvent().Error("Host::Test", "through a link");
          return 0;
        });
        tqtest::RemovePlantedLink(dir_.path());
        if (targetExists) {
          ExpectLogLines(tqtest::ReadFile(target),
                         row.followed ? logged : std::vector<std::string>{"kept"});
        } else {
          EXPECT_EQ(tqtest::FileExists(target), row.followed);
        }
        unlink(target.c_str());
      }
    }
  }
}

TEST_F(HostLogTest, FileDestinationKeepsOutOfAFileThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "making other users' files takes root";
  for (const tqtest::PlantedFileCase& row : tqtest::kPlantedFileCases) {
    SCOPED_TRACE(row.what);
    const std::string destination = tqtest::PlantFile(dir_.path(), row, "kept\n");
    ASSERT_FALSE(destination.empty()) << "cannot plant the file";
    RunChild({{"TQLIB_LOG", destination}, {"TQLIB_LOG_LEVEL", std::nullopt}}, [] {
      EvEvent().Error("Host::Test", "into a file");
      return 0;
    });
    const std::string left = tqtest::ReadFile(destination);
    tqtest::RemovePlantedLink(dir_.path());
    ExpectLogLines(left, row.written
                             ? std::vector<std::string>{"kept", "ERROR Host::Test: into a file"}
                             : std::vector<std::string>{"kept"});
  }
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
  const std::vector<std::string> lines = tqtest::LinesOf(tqtest::ReadFile(logFile));
  ASSERT_EQ(lines.size(), expected.size());
  for (const std::string& line : lines) {
    const size_t tail = line.find("DEBUG ");
    ASSERT_NE(tail, std::string::npos) << line;
    EXPECT_TRUE(EndsAsLogLine(line, line.substr(tail))) << line;
    EXPECT_EQ(expected.erase(line.substr(tail)), 1u) << "unexpected or repeated: " << line;
  }
}

// A FIFO takes log lines only as long as it can take them at once: without
// a reader the line is dropped, and once a reader lets the pipe fill up, so
// are the lines that no longer fit. Those that went in are whole.
TEST_F(HostLogTest, FifoDestinationNeverBlocksTheCaller) {
  constexpr int kLines = 300;  // of about 1,000 bytes: more than a pipe holds
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto logLines = [] {
    EvEvent event;
    const std::string padding(1000, 'p');
    for (int i = 0; i < kLines; ++i) event.Error("Host::Test", "%d %s", i, padding.c_str());
    return 0;
  };

  RunChild({{"TQLIB_LOG", fifo}, {"TQLIB_LOG_LEVEL", std::nullopt}}, logLines);
  EXPECT_EQ(Stderr(), "");

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunChild({{"TQLIB_LOG", fifo}, {"TQLIB_LOG_LEVEL", std::nullopt}}, logLines);
  std::string received;
  char chunk[4096];
  for (ssize_t got; (got = read(reader, chunk, sizeof chunk)) > 0;)
    received.append(chunk, static_cast<size_t>(got));
  close(reader);
  const std::vector<std::string> lines = tqtest::LinesOf(received);
  EXPECT_GT(lines.size(), 0u);
  EXPECT_LT(lines.size(), static_cast<size_t>(kLines));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(EndsAsLogLine(
        lines[i], "ERROR Host::Test: " + std::to_string(i) + " " + std::string(1000, 'p')))
        << lines[i];
  EXPECT_EQ(Stderr(), "");
}

// A process that starts with descriptor 2 closed, or closes it later, gets
// that number for the next file it opens. Log lines must not go into that
// file: standard error is written only while it is the file it was when the
// library was loaded.
TEST_F(HostLogTest, StandardErrorIsWrittenOnlyWhileItIsTheFileOfTheStart) {
  struct Case {
    const char* mode;
    bool stderrOpenAtStart;
    std::vector<std::string> stderrTails;
  };
  const Case cases[] = {
      {"closed-at-load", false, {}},
      {"closed-later", true, {"ERROR StderrProbe::Run: before the index file"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.mode);
    const std::string index = dir_.File(std::string(row.mode) + ".index");
    std::vector<std::string> words(std::begin(kStderrProbeCommand), std::end(kStderrProbeCommand));
    words.push_back(row.mode);
    words.push_back(index);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    unlink(stderrPath().c_str());

    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(kChildSeconds);
      Apply({{"TQLIB_LOG", std::nullopt}, {"TQLIB_LOG_LEVEL", "debug"}});
      if (row.stderrOpenAtStart) {
        const int err = open(stderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(100);
        close(err);
      } else {
        close(STDERR_FILENO);
      }
      execvp(argv[0], argv.data());
      _exit(101);
    }
    const int status = ExitStatusOf(child);
    if (status == 3) {
      // An emulator that runs the probe may hold descriptor 2 itself.
      GTEST_SKIP() << "descriptor 2 was taken before the probe opened its index file";
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(tqtest::ReadFile(index), "-k\r\n+v\r\n");
    if (row.stderrOpenAtStart) ExpectLogLines(Stderr(), row.stderrTails);
  }
}

// One call is one line: the bytes of the function name and of the message
// that could end the line or drive a terminal are written as escapes.
// Printable ASCII and valid UTF-8 text stay as they are.
TEST_F(HostLogTest, ControlBytesAndInvalidUtf8AreEscaped) {
  struct Case {
    const char* what;
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"LF would forge a second line", "/data/a\nERROR X::Y: forged",
       "/data/a\\nERROR X::Y: forged"},
      {"CR LF", "a\r\nb", "a\\r\\nb"},
      {"other C0 controls, TAB among them", "\x01\t\x1B[31m\x1F", "\\x01\\x09\\x1B[31m\\x1F"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"printable ASCII, backslash included", "path \\n ~!", "path \\n ~!"},
      {"valid UTF-8", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC2\xA0",
       "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC2\xA0"},
      {"C1 control NEL",
       "a\xC2\x85"
       "b",
       "a\\xC2\\x85"
       "b"},
      {"bytes outside UTF-8", "\xE9t\xE9 \xFF", "\\xE9t\\xE9 \\xFF"},
      {"overlong, surrogate, above U+10FFFF", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
       "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
      {"sequence cut by the end", "ok \xE4\xB8", "ok \\xE4\\xB8"},
  };
  RunChild({{"TQLIB_LOG", std::nullopt}, {"TQLIB_LOG_LEVEL", std::nullopt}}, [&] {
    EvEvent event;
    for (const Case& row : cases) event.Error("Host::Test", "%s", row.message.c_str());
    event.Error("Host::Te\nst", "function names too");
    return 0;
  });
  std::vector<std::string> tails;
  for (const Case& row : cases) tails.push_back("ERROR Host::Test: " + row.written);
  tails.push_back("ERROR Host::Te\\nst: function names too");
  ExpectLogLines(Stderr(), tails);
}

}  // namespace
