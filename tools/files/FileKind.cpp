#include "files/FileKind.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "output/Escaping.h"
#include "output/ToolError.h"
#include "shared/PathWalk.h"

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

// The end of a walk that opened nothing, as a ToolError naming `path`.
[[noreturn]] void FailWalk(const std::string& path, const tqindex::WalkedPath& walked,
                           const char* cannotOpen) {
  using tqindex::PathRefusal;
  const std::string at = walked.at;
  const std::string where = at == path ? "it is" : "it leads to " + Escaped(at) + ",";
  const char kShared[] =
      " in a sticky folder that anyone may write to, owned by neither you nor the folder's owner";
  switch (walked.refusal) {
    case PathRefusal::kPlantedLink:
      FailIoBecause(path, "refused", where + " a symbolic link" + kShared);
    case PathRefusal::kPlantedFile:
      FailIoBecause(path, "refused", where + " a file" + kShared);
    case PathRefusal::kLastIsLink:
      Refuse(path, "a symbolic link");
    case PathRefusal::kNotRegular:
      Refuse(path, KindOf(walked.info.st_mode));
    case PathRefusal::kChanging:
      FailIoBecause(path, "refused", "it was replaced by another file while being opened");
    case PathRefusal::kNone:
    case PathRefusal::kSystem:
    case PathRefusal::kUnfit:
      break;
  }
  FailIo(path, cannotOpen, walked.error);
}

// The filesystem of the file open as `entry`, for a walk's `fit`: false,
// so that it is refused unopened, for one of the kernel's.
bool OnStoredData(int entry, void* context) {
  struct statfs filesystem {};
  auto* magic = static_cast<unsigned long*>(context);
  *magic = ::fstatfs(entry, &filesystem) == 0 ? static_cast<unsigned long>(filesystem.f_type) : 0;
  return KernelFilesystemName(*magic) == nullptr;
}

// Walks `path` as `request` says, refusing a file of the kernel's
// filesystems before it is opened. False, with nothing open, when the file
// is missing and `missingIsFine`.
bool Walk(const std::string& path, tqindex::PathRequest request, const char* cannotOpen,
          tqindex::WalkedPath& walked, bool missingIsFine = false) {
  unsigned long magic = 0;
  request.fit = OnStoredData;
  request.fitContext = &magic;
  if (tqindex::OpenWalkedPath(path.c_str(), request, walked)) return true;
  if (walked.refusal == tqindex::PathRefusal::kUnfit)
    Refuse(path,
           std::string("a file of the kernel's ") + KernelFilesystemName(magic) + " filesystem");
  if (missingIsFine && walked.refusal == tqindex::PathRefusal::kSystem && walked.error == ENOENT)
    return false;
  FailWalk(path, walked, cannotOpen);
}

OpenedFile Opened(tqindex::WalkedPath& walked) {
  return OpenedFile(tqindex::WalkedPath::Take(walked.descriptor),
                    tqindex::WalkedPath::Take(walked.folder), walked.name, walked.info,
                    walked.made);
}

tqindex::PathRequest Looking(bool followLast) {
  tqindex::PathRequest request;
  request.flags = O_PATH;
  request.writing = true;
  request.followLast = followLast;
  return request;
}

}  // namespace

OpenedFile::OpenedFile(int descriptor, int folder, std::string name, const struct stat& info,
                       bool made)
    : descriptor_(descriptor), folder_(folder), name_(std::move(name)), info_(info), made_(made) {}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : descriptor_(other.descriptor_),
      folder_(other.folder_),
      name_(std::move(other.name_)),
      info_(other.info_),
      made_(other.made_) {
  other.descriptor_ = -1;
  other.folder_ = -1;
}

OpenedFile::~OpenedFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (folder_ >= 0) ::close(folder_);
}

int OpenedFile::ReleaseDescriptor() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

std::string PathOfOpenFile(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

void RequireSameFile(std::FILE* stream, const OpenedFile& file, const std::string& name) {
  struct stat info {};
  if (::fstat(fileno(stream), &info) != 0) {
    const int errnoOfFstat = errno;
    FailIo(name, "cannot look at the opened file", errnoOfFstat);
  }
  if (!(FileIdentity{info.st_dev, info.st_ino} == file.identity()))
    FailIoBecause(name, "refused", "the library opened another file than the one walked to");
}

OpenedFile OpenReadableFile(const std::string& path, const char* cannotOpen) {
  tqindex::WalkedPath walked;
  tqindex::PathRequest request;
  request.flags = O_RDONLY;
  Walk(path, request, cannotOpen, walked);
  return Opened(walked);
}

OpenedFile OpenAppendableFile(const std::string& path) {
  tqindex::WalkedPath walked;
  tqindex::PathRequest request;
  request.flags = O_RDWR;
  request.create = true;
  request.writing = true;
  Walk(path, request, "cannot open for writing", walked);
  return Opened(walked);
}

bool RequireWritableFile(const std::string& path, FileIdentity* identity) {
  tqindex::WalkedPath walked;
  if (!Walk(path, Looking(true), "cannot open for writing", walked, true)) return false;
  *identity = FileIdentity{walked.info.st_dev, walked.info.st_ino};
  return true;
}

bool RequireReplaceableFile(const std::string& path, struct stat* info) {
  tqindex::WalkedPath walked;
  if (!Walk(path, Looking(false), "cannot open for writing", walked, true)) return false;
  *info = walked.info;
  return true;
}

int OpenFolder(const std::string& path, const std::string& subject, const char* what) {
  tqindex::WalkedPath walked;
  tqindex::PathRequest request;
  request.flags = O_PATH | O_DIRECTORY;
  request.regularOnly = false;
  if (!tqindex::OpenWalkedPath(path.c_str(), request, walked)) {
    if (walked.refusal == tqindex::PathRefusal::kSystem) FailIo(subject, what, walked.error);
    FailWalk(subject, walked, what);
  }
  return tqindex::WalkedPath::Take(walked.descriptor);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tqcli
