#include "FileKind.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <optional>

#include "ToolError.h"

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
