// What every timed run needs: a clock, result checks, the output files.
#ifndef TQINDEX_BENCH_RUNSUPPORT_H
#define TQINDEX_BENCH_RUNSUPPORT_H

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Workspace.h"

namespace tqbench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

inline void Expect(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Size of the file at `path`, or -1.
long long FileBytes(const std::string& path);

// Output files: each writer starts from a missing file.
inline std::string LibraryOutput(const Workspace& ws) { return ws.File("written-by-library.idx"); }
inline std::string FloorOutput(const Workspace& ws) { return ws.File("written-by-floor.idx"); }
inline std::string LimitOutput(const Workspace& ws) { return ws.File("written-by-limit.idx"); }

inline void RemoveOutput(const std::string& path) { std::remove(path.c_str()); }

}  // namespace tqbench

#endif  // TQINDEX_BENCH_RUNSUPPORT_H
