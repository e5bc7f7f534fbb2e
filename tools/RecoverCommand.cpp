// tqindex recover FILE OUT [--no-sync]
//
// The records go through the library's writer into a new file beside OUT,
// which replaces OUT only once it is complete (and on disk): OUT is never
// seen half written, and FILE is only read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Commands.h"
#include "Durability.h"
#include "Escaping.h"
#include "FileKind.h"
#include "IndexFile.h"
#include "LineSource.h"
#include "Progress.h"
#include "RawInput.h"
#include "RecordRescue.h"
#include "ToolError.h"

namespace tqcli {

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

unsigned ModeForNewFile() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file being written beside OUT, for the handler below; empty when none.
char gReplacementPath[PATH_MAX];

// Ctrl-C or a kill while the records are written removes the new file, so
// that an interrupted recover leaves OUT's folder as it found it.
void RemoveReplacementAndEnd(int signal) {
  if (gReplacementPath[0] != '\0') ::unlink(gReplacementPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void WatchEndingSignals(const std::string& path) {
  if (path.size() >= sizeof gReplacementPath) return;
  std::memcpy(gReplacementPath, path.c_str(), path.size() + 1);
  for (int signal : kEndingSignals) {
    // A signal ignored by whoever started the program stays ignored.
    if (std::signal(signal, RemoveReplacementAndEnd) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

void ForgetEndingSignals() {
  for (int signal : kEndingSignals) {
    if (std::signal(signal, SIG_DFL) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  gReplacementPath[0] = '\0';
}

// A file made beside OUT, removed again unless it was renamed to OUT.
class Replacement {
 public:
  Replacement(const std::string& out, unsigned mode) {
    std::string pattern = FolderOf(out) + "/." + BaseName(out) + ".tqindex-XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
      const int errnoOfMkstemp = errno;
      FailIo(out, "cannot make a new file beside it", errnoOfMkstemp);
    }
    path_ = pattern;
    WatchEndingSignals(path_);
    const int changed = ::fchmod(descriptor, mode);
    const int errnoOfFchmod = errno;
    ::close(descriptor);
    if (changed != 0) FailIo(path_, "cannot set its permissions", errnoOfFchmod);
  }
  ~Replacement() {
    if (!path_.empty()) ::unlink(path_.c_str());
    ForgetEndingSignals();
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  const std::string& path() const { return path_; }

  void RenameTo(const std::string& out) {
    if (std::rename(path_.c_str(), out.c_str()) != 0) {
      const int errnoOfRename = errno;
      FailIo(out, "cannot replace it with " + Escaped(path_), errnoOfRename);
    }
    path_.clear();
  }

 private:
  std::string path_;
};

struct Outcome {
  uint64_t kept = 0;
  uint64_t passedOverBytes = 0;
  std::vector<PassedOver> passedOver;
};

Outcome Rescue(const RawInput& input, IndexAppender& file) {
  Outcome outcome;
  RecordRescue rescue(
      [&](std::string_view key, std::string_view value) {
        file.Write(std::string(key), std::string(value));
        ++outcome.kept;
      },
      [&](const PassedOver& passed) {
        outcome.passedOverBytes += passed.length;
        outcome.passedOver.push_back(passed);
      });
  LineSource lines(input.descriptor(), input.name());
  Progress progress("recover", RegularFileSize(input.descriptor()));
  RawLine line;
  while (lines.Next(&line)) {
    rescue.Add(line);
    progress.Update(lines.bytesRead());
  }
  rescue.Finish();
  return outcome;
}

void Report(const RecoverOptions& options, const Outcome& outcome, std::ostream& out) {
  const std::string file = Escaped(options.file);
  std::string text;
  for (const PassedOver& passed : outcome.passedOver) {
    text.clear();
    text += file + ": line " + std::to_string(passed.line) + ", offset " +
            std::to_string(passed.offset) + ": passed over " + passed.kind + ": " + passed.message +
            "\n";
    out << text;
  }
  out << file << ": kept " << outcome.kept << (outcome.kept == 1 ? " record" : " records") << " in "
      << Escaped(options.out) << "; passed over " << outcome.passedOver.size()
      << (outcome.passedOver.size() == 1 ? " part" : " parts") << " (" << outcome.passedOverBytes
      << " bytes)\n";
}

}  // namespace

int RunRecover(const RecoverOptions& options, std::ostream& out) {
  const RawInput input(options.file, false);
  FileIdentity existing;
  unsigned mode = 0;
  if (RequireReplaceableFile(options.out, &existing, &mode)) {
    if (existing == *input.identity())
      FailUsage("OUT", "is FILE itself; recover writes elsewhere and leaves FILE as it is");
  } else {
    mode = ModeForNewFile();
  }
  Replacement replacement(options.out, mode);
  IndexAppender file(replacement.path(), options.sync);
  const Outcome outcome = Rescue(input, file);
  file.Finish();
  replacement.RenameTo(options.out);
  if (options.sync) SyncFolder(FolderOf(options.out));
  Report(options, outcome, out);
  return kExitSuccess;
}

}  // namespace tqcli
