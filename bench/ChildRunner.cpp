/*
 * Runs programs from a forked helper process and measures each one's time and peak memory. Start
 * forks the helper, which stays in Serve; Run sends a command down one pipe and blocks until the
 * result returns on the other. The two descriptors below are shared by all calls without a lock,
 * so calls to Run must not overlap.
 */
#include "ChildRunner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace tqbench {

namespace {

int requestsToRunner = -1;
int repliesFromRunner = -1;

// write may take only part of the bytes, so the rest is offered again.
bool WriteAll(int descriptor, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(descriptor, bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// False also when the other side has closed its end, which is how Serve learns to stop.
bool ReadAll(int descriptor, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(descriptor, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Sends a four-byte length, then the characters without a zero byte: "abc" takes 7 bytes.
bool WriteString(int descriptor, const std::string& text) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  return WriteAll(descriptor, &length, sizeof length) &&
         WriteAll(descriptor, text.data(), text.size());
}

bool ReadString(int descriptor, std::string* text) {
  uint32_t length = 0;
  if (!ReadAll(descriptor, &length, sizeof length)) return false;
  text->resize(length);
  return ReadAll(descriptor, text->data(), length);
}

// The order of count, arguments, output and errors must match what Run sends.
bool ReadCommand(int descriptor, ChildCommand* command) {
  uint32_t count = 0;
  if (!ReadAll(descriptor, &count, sizeof count)) return false;
  command->args.resize(count);
  for (std::string& arg : command->args)
    if (!ReadString(descriptor, &arg)) return false;
  return ReadString(descriptor, &command->output) && ReadString(descriptor, &command->errors);
}

// Leaves with _exit, so the stdio buffers copied by fork are not written a second time.
[[noreturn]] void ExecChild(const ChildCommand& command) {
  const int input = open("/dev/null", O_RDONLY);
  const int output = open(command.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errors = open(command.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
      dup2(errors, 2) < 0)
    _exit(127);
  std::vector<char*> argv;
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// A failed fork or wait returns the default status of -1, which Run turns into an exception.
ChildResult RunHere(const ChildCommand& command) {
  ChildResult result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) ExecChild(command);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Linux reports ru_maxrss in KiB: 2,048 becomes 2,097,152 bytes.
  result.peakBytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
  return result;
}

[[noreturn]] void Serve(int requests, int replies) {
  ChildCommand command;
  while (ReadCommand(requests, &command)) {
    const ChildResult result = RunHere(command);
    // The result travels as raw bytes, so ChildResult must hold plain values, no strings or
    // pointers.
    if (!WriteAll(replies, &result, sizeof result)) break;
  }
  _exit(0);
}

}  // namespace

void ChildRunner::Start() {
  int requests[2], replies[2];
  // Close-on-exec keeps the pipe ends out of the programs that are run.
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t runner = fork();
  if (runner < 0) throw std::runtime_error("fork failed");
  if (runner == 0) {
    // With its own copy of the write end open, the runner would never see the end of the requests.
    close(requests[1]);
    close(replies[0]);
    Serve(requests[0], replies[1]);
  }
  close(requests[0]);
  // Lets Run see an end of file, not wait forever, if the runner dies.
  close(replies[1]);
  // The runner ends when this process closes its end at exit.
  requestsToRunner = requests[1];
  repliesFromRunner = replies[0];
}

ChildResult ChildRunner::Run(const ChildCommand& command) {
  const uint32_t count = static_cast<uint32_t>(command.args.size());
  bool sent = requestsToRunner >= 0 && WriteAll(requestsToRunner, &count, sizeof count);
  for (const std::string& arg : command.args) sent = sent && WriteString(requestsToRunner, arg);
  sent = sent && WriteString(requestsToRunner, command.output) &&
         WriteString(requestsToRunner, command.errors);
  ChildResult result;
  if (!sent || !ReadAll(repliesFromRunner, &result, sizeof result))
    throw std::runtime_error("the child runner is gone");
  if (result.status < 0) throw std::runtime_error("cannot start " + command.args[0]);
  return result;
}

}  // namespace tqbench
