#include "output/Progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tqcli {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// The clock is read at most once per this many bytes: a look costs far less
// than reading them.
constexpr uint64_t kBytesBetweenLooks = uint64_t{256} * 1024;
constexpr std::chrono::milliseconds kDefaultDelay{1000};
constexpr std::chrono::milliseconds kRedrawEvery{250};

bool gEnabled = false;
bool gOutputIsTerminal = false;
bool gLineShown = false;

// "\r" goes back to the margin and "\x1b[K" clears what an earlier, longer
// line left to the right.
void WriteToTerminal(const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a progress line is not worth failing for
    at += written;
    left -= static_cast<size_t>(written);
  }
}

std::chrono::milliseconds DelayBeforeFirstLine() {
  const char* setting = std::getenv("TQINDEX_PROGRESS_DELAY_MS");
  if (setting == nullptr || *setting == '\0') return kDefaultDelay;
  char* end = nullptr;
  const unsigned long long delay = std::strtoull(setting, &end, 10);
  if (*end != '\0') return kDefaultDelay;
  return std::chrono::milliseconds(delay);
}

std::string Size(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string Duration(double seconds) {
  const auto whole = static_cast<unsigned long long>(std::llround(seconds));
  char text[48];
  if (whole < 60)
    std::snprintf(text, sizeof text, "%llu s", whole);
  else if (whole < 3600)
    std::snprintf(text, sizeof text, "%llu min %llu s", whole / 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%llu h %llu min", whole / 3600, whole / 60 % 60);
  return text;
}

}  // namespace

void EnableProgress(bool enabled) {
  gEnabled = enabled;
  gOutputIsTerminal = ::isatty(STDOUT_FILENO) != 0;
}

void ClearProgressLine() {
  if (!gLineShown) return;
  gLineShown = false;
  WriteToTerminal("\r\x1b[K");
}

// A clear before every write to a file or pipe would only make the line
// flicker: there the two do not meet.
void ClearProgressLineForOutput() {
  if (gOutputIsTerminal) ClearProgressLine();
}

Progress::Progress(const char* what, uint64_t total, BesideOutput besideOutput)
    : what_(what), total_(total), nextLook_(kNever), start_(Clock::now()) {
  const bool besideRecords = besideOutput == BesideOutput::kOmitted && gOutputIsTerminal;
  if (gEnabled && !besideRecords) nextLook_ = 0;
}

Progress::~Progress() { Finish(); }

void Progress::Finish() {
  nextLook_ = kNever;
  if (drawn_) ClearProgressLine();
  drawn_ = false;
}

void Progress::Look(uint64_t done) {
  nextLook_ = done + kBytesBetweenLooks;
  const Clock::time_point now = Clock::now();
  static const std::chrono::milliseconds delay = DelayBeforeFirstLine();
  if (now - start_ < delay) return;
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  drawn_ = true;
  gLineShown = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  WriteToTerminal("\r" + ProgressLine(what_, done, total_, seconds) + "\x1b[K");
}

std::string ProgressLine(const char* what, uint64_t done, uint64_t total, double seconds) {
  std::string line = std::string("tqindex: ") + what + ": " + Size(static_cast<double>(done));
  if (total > 0) {
    const double share = done >= total ? 1 : static_cast<double>(done) / static_cast<double>(total);
    line += " of " + Size(static_cast<double>(total)) + " (" +
            std::to_string(static_cast<int>(share * 100)) + "%)";
  }
  if (seconds <= 0 || done == 0) return line;
  const double rate = static_cast<double>(done) / seconds;
  line += ", " + Size(rate) + "/s";
  if (total > done) line += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
  return line;
}

uint64_t RegularFileSize(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace tqcli
