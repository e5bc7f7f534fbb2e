#include "files/SideFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "files/Durability.h"
#include "files/FileKind.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

const char kMark[] = ".tqindex-";
// The "-XXXXXX" at the end of a side file's name.
constexpr size_t kRandomLength = 7;

// The longest name that a folder entry may have on the filesystems in use.
constexpr size_t kLongestName = NAME_MAX;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<base>.tqindex-<pid>", to be followed by "-XXXXXX", with as much of the
// base as leaves the whole name within the longest name a folder takes: a
// target whose own name is near that length still gets a side file.
std::string SideFileName(const std::string& target) {
  const std::string tail = kMark + std::to_string(::getpid());
  const std::string base = BaseName(target);
  return "." + base.substr(0, kLongestName - 1 - tail.size() - kRandomLength) + tail;
}

// The side file being written, for the handler below: its folder and its
// name there; an empty name when there is none.
int gSideFileFolder = -1;
char gSideFileName[NAME_MAX + 1];

// Ctrl-C or a kill while the file is written removes it, so that an
// interrupted subcommand leaves the folder as it found it.
void RemoveSideFileAndEnd(int signal) {
  if (gSideFileName[0] != '\0') ::unlinkat(gSideFileFolder, gSideFileName, 0);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void WatchEndingSignals(int folder, const std::string& name) {
  if (name.size() >= sizeof gSideFileName) return;
  gSideFileFolder = folder;
  std::memcpy(gSideFileName, name.c_str(), name.size() + 1);
  for (int signal : kEndingSignals) {
    // A signal ignored by whoever started the program stays ignored.
    if (std::signal(signal, RemoveSideFileAndEnd) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

void ForgetEndingSignals() {
  for (int signal : kEndingSignals) {
    if (std::signal(signal, SIG_DFL) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  gSideFileName[0] = '\0';
}

// Six letters or digits that make a side file's name one of its own.
std::string RandomPart() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    const unsigned long long seed = (static_cast<unsigned long long>(::getpid()) << 20) ^
                                    ++counter ^ static_cast<unsigned long long>(std::time(nullptr));
    std::memcpy(bytes, &seed, sizeof bytes);
  }
  std::string part = "-";
  for (unsigned char byte : bytes) part += kLetters[byte % (sizeof kLetters - 1)];
  return part;
}

// Makes a side file of a new name in the folder open as `folder`: its
// descriptor, or -1 with errno set.
int MakeUniqueFile(int folder, const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = SideFileName(target) + RandomPart();
    const int descriptor =
        ::openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process number in a side file's name; 0 for any other name.
pid_t OwnerOfSideFile(const std::string& name) {
  const size_t mark = name.rfind(kMark);
  const size_t randomLength = kRandomLength;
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

SideFile::SideFile(const std::string& target, unsigned mode)
    : folder_(OpenFolder(FolderOf(target), target, "cannot make a new file beside it")) {
  descriptor_ = MakeUniqueFile(folder_, target, &name_);
  if (descriptor_ < 0) {
    const int errnoOfOpen = errno;
    ::close(folder_);
    FailIo(target, "cannot make a new file beside it", errnoOfOpen);
  }
  path_ = FolderOf(target) + "/" + name_;
  WatchEndingSignals(folder_, name_);
  // Without the lock (a filesystem that has none) the process number alone
  // keeps the file from being taken for a stale one.
  ::flock(descriptor_, LOCK_EX);
  if (::fchmod(descriptor_, mode) != 0) {
    const int errnoOfFchmod = errno;
    FailIo(target, "cannot set the permissions of the new file beside it", errnoOfFchmod);
  }
}

SideFile::~SideFile() {
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  ForgetEndingSignals();
  if (descriptor_ >= 0) ::close(descriptor_);
  ::close(folder_);
}

void SideFile::ReplaceTarget(const std::string& target) {
  if (::renameat(folder_, name_.c_str(), folder_, BaseName(target).c_str()) != 0) {
    const int errnoOfRename = errno;
    FailIo(target, "cannot replace it with the new file beside it", errnoOfRename);
  }
  name_.clear();
}

bool SideFile::TakeFreeName(const std::string& target) {
  const std::string base = BaseName(target);
  int renamed = ::renameat2(folder_, name_.c_str(), folder_, base.c_str(), RENAME_NOREPLACE);
  int errnoOfRename = errno;
  if (renamed != 0 && (errnoOfRename == EINVAL || errnoOfRename == ENOSYS)) {
    // A filesystem without that rename: a second name, which is never given
    // over an existing one, then the first one removed.
    renamed = ::linkat(folder_, name_.c_str(), folder_, base.c_str(), 0);
    errnoOfRename = errno;
    if (renamed == 0) ::unlinkat(folder_, name_.c_str(), 0);
  }
  if (renamed != 0 && errnoOfRename == EEXIST) return false;
  if (renamed != 0) FailIo(target, "cannot give it the new file beside it", errnoOfRename);
  name_.clear();
  return true;
}

void SideFile::SyncFolder() const { tqcli::SyncFolder(folder_, FolderOf(path_)); }

void RemoveStaleSideFiles(const std::string& folder) {
  int walked = -1;
  try {
    walked = OpenFolder(folder, folder, "cannot open the folder");
  } catch (const ToolError&) {
    return;  // the side file's own making says why
  }
  const int readable = ::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(walked);
  DIR* entries = readable >= 0 ? ::fdopendir(readable) : nullptr;
  if (entries == nullptr) {
    if (readable >= 0) ::close(readable);
    return;
  }
  const int descriptor = ::dirfd(entries);
  while (const dirent* entry = ::readdir(entries)) {
    const pid_t owner = OwnerOfSideFile(entry->d_name);
    if (owner != 0 && !ProcessRuns(owner)) RemoveWhenUnlocked(descriptor, entry->d_name);
  }
  ::closedir(entries);
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int MakeUnnamedFile(const std::string& folder, const std::string& what) {
  const int walked = OpenFolder(folder, folder, what.c_str());
  int descriptor = ::openat(walked, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    std::string name;
    descriptor = MakeUniqueFile(walked, "tqindex-temporary", &name);
    if (descriptor >= 0) ::unlinkat(walked, name.c_str(), 0);
  }
  const int errnoOfOpen = errno;
  ::close(walked);
  if (descriptor < 0) FailIo(folder, what, errnoOfOpen);
  return descriptor;
}

unsigned ModeForNewFile() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace tqcli
