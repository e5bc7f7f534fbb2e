#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "ToolCommand.h"  // kToolCommand: the emulator's words, then the program

extern char** environ;

namespace tqtest {

namespace {

// "TQLIB_LOG=off" gives "TQLIB_LOG"; an entry without "=" comes back whole, since substr takes
// npos as "to the end".
std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's variables less the logger's and those that `extra` sets:
// with two entries of one name, getenv would see only the first.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  // Dropped even when `extra` does not set them, so that the host's logging settings cannot change
  // the output under test.
  std::vector<std::string> dropped = {"TQLIB_LOG", "TQLIB_LOG_LEVEL"};
  for (const std::string& entry : extra) dropped.push_back(VariableName(entry));
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::find(dropped.begin(), dropped.end(), VariableName(*entry)) == dropped.end())
      entries.push_back(*entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// The pointers lead into the strings of `words`, which must stay alive and unchanged until exec.
// The null at the end is how execve finds the end of the array.
std::vector<char*> NullTerminated(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Holds plain descriptor numbers, -1 for none. There is no destructor, so whoever makes a Pipe
// closes both ends by hand.
struct Pipe {
  int read = -1;
  int write = -1;
  explicit Pipe(bool make = true) {
    if (!make) return;
    int ends[2];
    // Close-on-exec leaves the program just the copies that dup2 makes. If it inherited the
    // writing end of its own input pipe, it would never see end of file there.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read = ends[0];
    write = ends[1];
  }
};

// A pseudo-terminal in raw mode, so that what the program writes arrives
// as written: `read` is the terminal's side that the test reads.
Pipe Terminal() {
  Pipe ends(false);
  ends.read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The other side can be opened only once it is granted and unlocked.
  if (ends.read < 0 || ::grantpt(ends.read) != 0 || ::unlockpt(ends.read) != 0)
    throw std::runtime_error("no pseudo-terminal");
  ends.write = ::open(::ptsname(ends.read), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (ends.write < 0 || ::tcgetattr(ends.write, &mode) != 0)
    throw std::runtime_error("cannot open the pseudo-terminal");
  ::cfmakeraw(&mode);
  ::tcsetattr(ends.write, TCSANOW, &mode);
  return ends;
}

void CloseIfOpen(int* descriptor) {
  if (*descriptor >= 0) ::close(*descriptor);
  *descriptor = -1;
}

// Feeds `input` to `inFd` and reads the two other pipes until all are
// closed, so that none can fill up and stall the program.
void Exchange(int inFd, const std::string& input, int outFd, std::string* out, int errFd,
              std::string* err, pid_t child, std::optional<int> timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds.value_or(0));
  // poll skips entries with a negative descriptor, so a closed stream keeps its place in the array
  // as -1.
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
  std::string* sinks[2] = {out, err};
  size_t fed = 0;
  // With nothing to feed, closing at once gives the program its end of file.
  if (inFd >= 0 && input.empty()) CloseIfOpen(&fds[2].fd);
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    int wait = -1;
    if (timeoutSeconds) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Also reached after poll times out with 0 below, which comes back here through the loop.
      if (left.count() <= 0) {
        ::kill(child, SIGKILL);
        timeoutSeconds.reset();  // the pipes close when it is gone
        continue;
      }
      wait = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, 3, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or an error sets revents too, so read runs then as well: it drains what is left
      // before it reports the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      // A pseudo-terminal whose other side is closed makes read fail with EIO on Linux instead of
      // returning 0; both count as the end.
      if (got > 0)
        sinks[i]->append(chunk, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR)
        CloseIfOpen(&fds[i].fd);
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // The descriptor does not block, so a write may take just part of the input; `fed` marks
      // where the next one goes on.
      const ssize_t put = ::write(fds[2].fd, input.data() + fed, input.size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || fed == input.size())
        CloseIfOpen(&fds[2].fd);  // done, or the program stopped reading
    }
  }
}

// A program ended by SIGKILL (9) gives 137, as a shell would report it.
int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const ToolRun& run, int inFd, int outFd, int errFd, char** argv,
                             char** envp, const char* folder) {
  // Status 126 stands for a failed set-up and 127 for a failed exec, as in a shell.
  if (folder != nullptr && ::chdir(folder) != 0) _exit(126);
  if (::dup2(inFd, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
      ::dup2(errFd, STDERR_FILENO) < 0)
    _exit(126);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  // An ignored signal stays ignored across exec, and Run ignores SIGPIPE in this process, so the
  // default has to be put back here.
  action.sa_handler = run.ignorePipeSignal ? SIG_IGN : SIG_DFL;
  ::sigaction(SIGPIPE, &action, nullptr);
  if (run.fileSizeLimit) {
    // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
    // program.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &action, nullptr);
    const rlim_t limit = static_cast<rlim_t>(*run.fileSizeLimit);
    const struct rlimit fileSize = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
  }
  if (run.addressSpaceLimit) {
    const rlim_t limit = static_cast<rlim_t>(*run.addressSpaceLimit);
    const struct rlimit addressSpace = {limit, limit};
    ::setrlimit(RLIMIT_AS, &addressSpace);
  }
  // The signal mask also outlives exec; signals blocked in the test process would stay blocked in
  // the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv, envp);
  // Reached only when execve fails. _exit leaves alone the stdio buffers and exit handlers copied
  // from the test process.
  _exit(127);
}

// execve does not search PATH, so the search is done here, before the fork.
std::string ProgramPath(const std::string& word) {
  if (word.find('/') != std::string::npos) return word;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    // For "/usr/bin:/bin" the first folder ends at 8 and the next starts at 9; there find gives
    // npos, min makes it 13, and start 14 ends the loop.
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + word;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return word;
}

ToolResult Run(std::vector<std::string> words, const ToolRun& run) {
  // A program that stops reading its input must not kill the test with it.
  static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  words[0] = ProgramPath(words[0]);
  std::vector<std::string> environment = ChildEnvironment(run.environment);
  std::vector<char*> argv = NullTerminated(words);
  std::vector<char*> envp = NullTerminated(environment);

  Pipe out;
  Pipe err = run.errorIsTerminal ? Terminal() : Pipe();
  std::optional<Pipe> in;
  int inFd = -1;
  if (run.input) {
    in.emplace();
    inFd = in->read;
    ::fcntl(in->write, F_SETFL, O_NONBLOCK);
  } else if (run.inputPath) {
    // Not blocking, so that a FIFO opens at once; reads block again.
    inFd = ::open(run.inputPath->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (inFd < 0) throw std::runtime_error("cannot open " + *run.inputPath);
    ::fcntl(inFd, F_SETFL, 0);
  } else {
    inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  int outFd = out.write;
  if (run.outputFile) {
    outFd = ::open(run.outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) throw std::runtime_error("cannot open " + *run.outputFile);
  }
  if (run.outputClosed) CloseIfOpen(&out.read);

  const pid_t child = ::fork();
  if (child == 0)
    StartChild(run, inFd, outFd, err.write, argv.data(), envp.data(),
               run.folder ? run.folder->c_str() : nullptr);
  if (run.outputFile) ::close(outFd);
  ::close(out.write);
  ::close(err.write);
  ::close(inFd);
  if (child < 0) {
    CloseIfOpen(&out.read);
    ::close(err.read);
    if (in) ::close(in->write);
    throw std::runtime_error("fork failed");
  }
  ToolResult result;
  std::thread acting;
  if (run.whileRunning) acting = std::thread(run.whileRunning, child);
  Exchange(in ? in->write : -1, run.input.value_or(""), out.read, &result.out, err.read,
           &result.err, child, run.timeoutSeconds);
  if (acting.joinable()) acting.join();
  result.status = WaitFor(child);
  return result;
}

// A "tqindex" on PATH that starts the built program as the tests do.
std::string WrapperFolder() {
  static TempDir* folder = new TempDir();  // lives as long as the process
  const std::string wrapper = folder->File("tqindex");
  if (!FileExists(wrapper)) {
    // The script's exec replaces the shell with the program, so exit status and signals are the
    // program's own.
    std::string script = "#!/bin/sh\nexec";
    for (const char* word : kToolCommand) script += std::string(" '") + word + "'";
    WriteFile(wrapper, script + " \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
  }
  return folder->path();
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const ToolResult& result) {
  return stream << "status " << result.status << "\n--- stdout\n"
                << result.out << "--- stderr\n"
                << result.err << "---";
}

// No shell takes part, so spaces, quotes and empty strings in `args` arrive as they are.
ToolResult RunTool(const std::vector<std::string>& args, const ToolRun& run) {
  std::vector<std::string> words(std::begin(kToolCommand), std::end(kToolCommand));
  words.insert(words.end(), args.begin(), args.end());
  return Run(words, run);
}

ToolResult RunShell(const std::string& command, const std::string& folder) {
  const char* path = std::getenv("PATH");
  ToolRun run;
  run.environment = {"PATH=" + WrapperFolder() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                     "LC_ALL=C.UTF-8"};
  run.folder = folder;
  // Redirecting the shell itself covers every part of `command`; a "2>&1" at the end of "a; b"
  // would cover just b.
  return Run({"/bin/sh", "-c", "exec 2>&1; " + command}, run);
}

}  // namespace tqtest
