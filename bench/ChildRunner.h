// Runs programs from a small process of its own, forked before the
// benchmark builds its inputs. A child's peak resident set as the kernel
// reports it to wait4 starts from the size of the process that forked it,
// so children started straight from the benchmark would count its inputs
// too; started from this process they count a few pages of it at most.
#ifndef TQINDEX_BENCH_CHILDRUNNER_H
#define TQINDEX_BENCH_CHILDRUNNER_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tqbench {

struct ChildResult {
  int status = -1;  // exit status; 128 + the signal when killed by one
  double seconds = 0;
  size_t peakBytes = 0;  // largest resident set
};

// Standard input is /dev/null; standard output and standard error go to
// the files given (created or truncated).
struct ChildCommand {
  std::vector<std::string> args;  // args[0] is the program's path
  std::string output = "/dev/null";
  std::string errors = "/dev/null";
};

class ChildRunner {
 public:
  // Forks the runner; call it first in main.
  static void Start();
  // Runs `command` and waits for its end. Throws std::runtime_error when
  // the runner cannot start it.
  static ChildResult Run(const ChildCommand& command);
};

}  // namespace tqbench

#endif  // TQINDEX_BENCH_CHILDRUNNER_H
