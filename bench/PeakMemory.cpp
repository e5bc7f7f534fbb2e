/*
 * Forks a child that notes its resident size, performs the run and sends back over a pipe how far
 * its high-water mark ended above that size. The parent reads the one number, reaps the child and
 * throws unless the whole number arrived and the child exited with 0. The sizes come from /proc,
 * so this needs Linux.
 */
#include "PeakMemory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tqbench {

namespace {

// A "Vm...:  <n> kB" field of /proc/self/status, in bytes; 0 when missing.
size_t StatusBytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kib = 0;
  const size_t fieldLength = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The colon must follow at once, so a name that merely begins a longer field's name does not
    // match.
    if (std::strncmp(line, field, fieldLength) == 0 && line[fieldLength] == ':') {
      kib = std::strtoull(line + fieldLength + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kib * 1024;
}

[[noreturn]] void MeasureInChild(const TimedRun& run, const Workspace& workspace, int output) {
  size_t growth = 0;
  bool ok = true;
  const size_t before = StatusBytes("VmRSS");
  try {
    run(workspace);
  } catch (...) {
    ok = false;
  }
  const size_t peak = StatusBytes("VmHWM");
  growth = peak > before ? peak - before : 0;
  ok = ok && peak > 0 && write(output, &growth, sizeof growth) == sizeof growth;
  // _exit runs no exit handlers and flushes no stdio buffers; the child holds copies of both from
  // the parent.
  _exit(ok ? 0 : 1);
}

}  // namespace

size_t PeakMemoryGrowth(const TimedRun& run, const Workspace& workspace) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // the child must not write out our buffered output again
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipeEnds[0]);
    MeasureInChild(run, workspace, pipeEnds[1]);
  }
  // While the parent held a write end open, a child that died without writing would leave the read
  // below waiting forever.
  close(pipeEnds[1]);
  size_t growth = 0;
  const bool got = read(pipeEnds[0], &growth, sizeof growth) == sizeof growth;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("peak memory child failed");
  return growth;
}

}  // namespace tqbench
