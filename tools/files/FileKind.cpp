#include "files/FileKind.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "output/Escaping.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

// Filesystems whose files are the kernel's interfaces, not stored data.
struct KernelFilesystem {
  unsigned long magic;
  const char* name;
};
const KernelFilesystem kKernelFilesystems[] = {
    {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},       {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"}, {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"}, {BPF_FS_MAGIC, "bpf"},
    {EFIVARFS_MAGIC, "efivarfs"},     {PSTOREFS_MAGIC, "pstore"},
};

const char* KernelFilesystemName(unsigned long magic) {
  for (const KernelFilesystem& filesystem : kKernelFilesystems)
    if (filesystem.magic == magic) return filesystem.name;
  return nullptr;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void Refuse(const std::string& path, const std::string& what) {
  FailIoBecause(path, "refused", "it is " + what + ", not a regular file");
}

// What makes a file that stat described as `info` unfit; nullopt when it is
// a regular file on a filesystem of stored data. `filesystemMagic` is the
// statfs type of its filesystem.
std::optional<std::string> Unfit(const struct stat& info, unsigned long filesystemMagic) {
  if (!S_ISREG(info.st_mode)) return std::string(KindOf(info.st_mode));
  if (const char* name = KernelFilesystemName(filesystemMagic))
    return std::string("a file of the kernel's ") + name + " filesystem";
  return std::nullopt;
}

FileIdentity IdentityOf(const struct stat& info) { return FileIdentity{info.st_dev, info.st_ino}; }

// stat and statfs of an existing path; false with errno's value in
// `errnoOfStat` when stat fails.
bool Describe(const std::string& path, struct stat* info, unsigned long* magic, int* errnoOfStat) {
  if (::stat(path.c_str(), info) != 0) {
    *errnoOfStat = errno;
    return false;
  }
  struct statfs filesystem;
  *magic =
      ::statfs(path.c_str(), &filesystem) == 0 ? static_cast<unsigned long>(filesystem.f_type) : 0;
  return true;
}

// The links a path may lead through before the system gives up (ELOOP).
constexpr int kMostLinks = 40;

// Whether the link that lstat described as `link` was planted by another
// user in the folder that stat described as `folder`: it lies in a sticky
// folder that anyone may write to (such as /tmp), and belongs to neither
// this process's user nor the folder's owner.
bool IsPlantedLink(const struct stat& link, const struct stat& folder) {
  const mode_t shared = S_ISVTX | S_IWOTH;
  return (folder.st_mode & shared) == shared && link.st_uid != ::geteuid() &&
         link.st_uid != folder.st_uid;
}

// The path that the link at `path` (in `folder`) points to; empty when it
// cannot be read.
std::string LinkTarget(const std::string& path, const std::string& folder) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return std::string();
  const std::string text(target, static_cast<size_t>(length));
  return text[0] == '/' ? text : folder + "/" + text;
}

// A writer follows a link at its target only as the kernel's protected
// symlinks rule would, whatever the kernel's setting: a link planted there
// could otherwise have a record appended to any file the caller may write.
// Links in other folders are followed, each link of a chain judged alike.
void RefusePlantedLinks(const std::string& path) {
  std::string at = path;
  for (int link = 0; link < kMostLinks && !at.empty(); ++link) {
    struct stat linkInfo, folderInfo;
    if (::lstat(at.c_str(), &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) return;
    const std::string folder = FolderOf(at);
    if (::stat(folder.c_str(), &folderInfo) != 0) return;  // the open fails on its own
    if (IsPlantedLink(linkInfo, folderInfo))
      FailIoBecause(path, "refused",
                    (at == path ? "it is" : "it leads to " + Escaped(at) + ",") +
                        std::string(" a symbolic link in a sticky folder that anyone may write "
                                    "to, owned by neither you nor the folder's owner"));
    at = LinkTarget(at, folder);
  }
}

}  // namespace

FileIdentity RequireReadableFile(const std::string& path, const char* cannotOpen) {
  struct stat info;
  unsigned long magic = 0;
  int errnoOfStat = 0;
  if (!Describe(path, &info, &magic, &errnoOfStat)) FailIo(path, cannotOpen, errnoOfStat);
  if (std::optional<std::string> unfit = Unfit(info, magic)) Refuse(path, *unfit);
  return IdentityOf(info);
}

bool RequireWritableFile(const std::string& path, FileIdentity* identity) {
  RefusePlantedLinks(path);
  struct stat info;
  unsigned long magic = 0;
  int errnoOfStat = 0;
  if (!Describe(path, &info, &magic, &errnoOfStat)) {
    if (errnoOfStat == ENOENT) return false;
    FailIo(path, "cannot open for writing", errnoOfStat);
  }
  if (std::optional<std::string> unfit = Unfit(info, magic)) Refuse(path, *unfit);
  *identity = IdentityOf(info);
  return true;
}

bool RequireReplaceableFile(const std::string& path, FileIdentity* identity, unsigned* mode) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) Refuse(path, "a symbolic link");
  if (!RequireWritableFile(path, identity)) return false;
  *mode = link.st_mode & 07777;
  return true;
}

bool MakeNewFile(const std::string& path, FileIdentity* identity) {
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) {
    const int errnoOfOpen = errno;
    if (errnoOfOpen == EEXIST) return false;
    FailIo(path, "cannot open for writing", errnoOfOpen);
  }
  struct stat info;
  const int described = ::fstat(descriptor, &info);
  const int errnoOfFstat = errno;
  ::close(descriptor);
  if (described != 0) FailIo(path, "cannot look at the new file", errnoOfFstat);
  *identity = IdentityOf(info);
  return true;
}

void RequireSameRegularFile(int descriptor, const std::string& path, const FileIdentity* expected) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0) {
    const int errnoOfFstat = errno;
    FailIo(path, "cannot look at the opened file", errnoOfFstat);
  }
  struct statfs filesystem;
  const unsigned long magic =
      ::fstatfs(descriptor, &filesystem) == 0 ? static_cast<unsigned long>(filesystem.f_type) : 0;
  if (std::optional<std::string> unfit = Unfit(info, magic)) Refuse(path, *unfit);
  if (expected != nullptr && !(IdentityOf(info) == *expected))
    FailIoBecause(path, "refused", "it was replaced by another file while being opened");
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tqcli
