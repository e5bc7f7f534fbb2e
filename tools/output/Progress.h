// A progress line on standard error for long work: the bytes done out of
// the total, the rate and the time left, redrawn in place.
//
// It is shown only where someone watches: standard error is a terminal and
// the tool runs without -q (EnableProgress), and only once the work has
// run for a second (TQINDEX_PROGRESS_DELAY_MS sets another delay). A
// command calls Update from its loop as often as it likes: while nothing is
// due, a call is one comparison.
#ifndef TQINDEX_TOOLS_PROGRESS_H
#define TQINDEX_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tqcli {

// Set by main before the command runs; off until then.
void EnableProgress(bool enabled);

// Removes a progress line that is shown, so that a message on standard
// error starts at the left margin. Does nothing when none is shown.
void ClearProgressLine();
// The same before a write to standard output, when that is the terminal too.
void ClearProgressLineForOutput();

// Whether a command's progress may share the terminal with its output.
enum class BesideOutput {
  kShown,    // the output is a few lines (check, recover)
  kOmitted,  // the output is the records themselves (dump)
};

class Progress {
 public:
  // `what` names the work ("check"); `total` is the bytes to do, 0 when not
  // known (a pipe).
  Progress(const char* what, uint64_t total, BesideOutput besideOutput = BesideOutput::kShown);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done`: the bytes done so far.
  void Update(uint64_t done) {
    if (done >= nextLook_) Look(done);
  }
  // Clears the line: the work is over.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;

  void Look(uint64_t done);

  const char* what_;
  uint64_t total_;
  uint64_t nextLook_;  // the largest value when nothing is ever shown
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  bool drawn_ = false;
};

// The line shown after `seconds` of work: "tqindex: check: 1.5 MiB of
// 3.0 MiB (50%), 1.5 MiB/s, 1 s left", less what is not known yet.
std::string ProgressLine(const char* what, uint64_t done, uint64_t total, double seconds);

// The size of the regular file open at `descriptor`; 0 for anything else.
uint64_t RegularFileSize(int descriptor);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_PROGRESS_H
