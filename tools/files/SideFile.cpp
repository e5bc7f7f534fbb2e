#include "files/SideFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/FileKind.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

const char kMark[] = ".tqindex-";
const char kRandomPart[] = "-XXXXXX";

// The longest name that a folder entry may have on the filesystems in use.
constexpr size_t kLongestName = NAME_MAX;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<base>.tqindex-<pid>-XXXXXX", with as much of the base as leaves the
// whole name within the longest name a folder takes: a target whose own name
// is near that length still gets a side file.
std::string SideFileName(const std::string& target) {
  const std::string tail = kMark + std::to_string(::getpid()) + kRandomPart;
  const std::string base = BaseName(target);
  return "." + base.substr(0, kLongestName - 1 - tail.size()) + tail;
}

// The side file being written, for the handler below; empty when none.
char gSideFilePath[PATH_MAX];

// Ctrl-C or a kill while the file is written removes it, so that an
// interrupted subcommand leaves the folder as it found it.
void RemoveSideFileAndEnd(int signal) {
  if (gSideFilePath[0] != '\0') ::unlink(gSideFilePath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void WatchEndingSignals(const std::string& path) {
  if (path.size() >= sizeof gSideFilePath) return;
  std::memcpy(gSideFilePath, path.c_str(), path.size() + 1);
  for (int signal : kEndingSignals) {
    // A signal ignored by whoever started the program stays ignored.
    if (std::signal(signal, RemoveSideFileAndEnd) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

void ForgetEndingSignals() {
  for (int signal : kEndingSignals) {
    if (std::signal(signal, SIG_DFL) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  gSideFilePath[0] = '\0';
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process number in a side file's name; 0 for any other name.
pid_t OwnerOfSideFile(const std::string& name) {
  const size_t mark = name.rfind(kMark);
  const size_t randomLength = sizeof kRandomPart - 1;
  if (name[0] != '.' || mark == std::string::npos || mark == 0) return 0;
  const size_t digits = mark + sizeof kMark - 1;
  if (name.size() < digits + randomLength + 1) return 0;
  const size_t dash = name.size() - randomLength;
  if (name[dash] != '-' || !AllDigits(std::string_view(name).substr(digits, dash - digits)))
    return 0;
  const long long owner = std::atoll(name.c_str() + digits);
  return owner > 0 && owner <= INT_MAX ? static_cast<pid_t>(owner) : 0;
}

bool ProcessRuns(pid_t process) {
  return process == ::getpid() || ::kill(process, 0) == 0 || errno == EPERM;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the entry `name` of the folder open as `folder` when it is a
// regular file whose lock is free, and is still that file when removed.
void RemoveWhenUnlocked(int folder, const char* name) {
  const int descriptor =
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return;
  struct stat opened {
  }, named{};
  if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
      ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named))
    ::unlinkat(folder, name, 0);
  ::close(descriptor);
}

}  // namespace

SideFile::SideFile(const std::string& target, unsigned mode) {
  std::string pattern = FolderOf(target) + "/" + SideFileName(target);
  descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor_ < 0) {
    const int errnoOfMkstemp = errno;
    FailIo(target, "cannot make a new file beside it", errnoOfMkstemp);
  }
  path_ = pattern;
  WatchEndingSignals(path_);
  // Without the lock (a filesystem that has none) the process number alone
  // keeps the file from being taken for a stale one.
  ::flock(descriptor_, LOCK_EX);
  if (::fchmod(descriptor_, mode) != 0) {
    const int errnoOfFchmod = errno;
    FailIo(target, "cannot set the permissions of the new file beside it", errnoOfFchmod);
  }
}

SideFile::~SideFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  ForgetEndingSignals();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void SideFile::ReplaceTarget(const std::string& target) {
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    const int errnoOfRename = errno;
    FailIo(target, "cannot replace it with the new file beside it", errnoOfRename);
  }
  path_.clear();
}

bool SideFile::TakeFreeName(const std::string& target) {
  int renamed = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  int errnoOfRename = errno;
  if (renamed != 0 && (errnoOfRename == EINVAL || errnoOfRename == ENOSYS)) {
    // A filesystem without that rename: a second name, which is never given
    // over an existing one, then the first one removed.
    renamed = ::link(path_.c_str(), target.c_str());
    errnoOfRename = errno;
    if (renamed == 0) ::unlink(path_.c_str());
  }
  if (renamed != 0 && errnoOfRename == EEXIST) return false;
  if (renamed != 0) FailIo(target, "cannot give it the new file beside it", errnoOfRename);
  path_.clear();
  return true;
}

void RemoveStaleSideFiles(const std::string& folder) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return;
  const int descriptor = ::dirfd(entries);
  while (const dirent* entry = ::readdir(entries)) {
    const pid_t owner = OwnerOfSideFile(entry->d_name);
    if (owner != 0 && !ProcessRuns(owner)) RemoveWhenUnlocked(descriptor, entry->d_name);
  }
  ::closedir(entries);
}

unsigned ModeForNewFile() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace tqcli
