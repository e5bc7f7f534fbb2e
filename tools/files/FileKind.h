// Which paths the subcommands accept, and how they are opened: they read
// and write regular files only. Anything else is refused before it is opened, since opening a FIFO
// blocks, a device can be endless (/dev/zero) or act on what is written,
// and the kernel's files (/proc, /sys), which report as regular files, set
// the system's state.
#ifndef TQINDEX_TOOLS_FILEKIND_H
#define TQINDEX_TOOLS_FILEKIND_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace tqcli {

// The file behind a path or a stream, to tell whether two are the same.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Every path is walked from "/" or the working folder and opened as one
// object (shared/PathWalk.h): a link planted by another user in a sticky
// folder that anyone may write to is refused wherever it stands on the way,
// and writers stay out of another user's file there.

// A file opened through such a walk, closed when the object goes.
class OpenedFile {
 public:
  OpenedFile(int descriptor, int folder, std::string name, const struct stat& info, bool made);
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&&) = delete;
  OpenedFile(const OpenedFile&) = delete;
  ~OpenedFile();

  int descriptor() const { return descriptor_; }
  // The folder that holds the file (O_PATH), and the file's name there.
  int folder() const { return folder_; }
  const std::string& name() const { return name_; }
  const struct stat& info() const { return info_; }
  FileIdentity identity() const { return FileIdentity{info_.st_dev, info_.st_ino}; }
  bool made() const { return made_; }
  // The descriptor, no longer closed by this object.
  int ReleaseDescriptor();

 private:
  int descriptor_;
  int folder_;
  std::string name_;
  struct stat info_;
  bool made_;
};

// The path by which the library's own open reaches the file open as
// `descriptor` and nothing else: the library opens files by path, and a
// second walk of the caller's path could meet another file.
std::string PathOfOpenFile(int descriptor);

// Checks that the library's `stream`, opened on PathOfOpenFile of `file`,
// is that file. Throws ToolError (exit 3) naming `name`.
void RequireSameFile(std::FILE* stream, const OpenedFile& file, const std::string& name);

// `path` names a regular file to read: it, opened read only. Otherwise
// throws ToolError (exit 3): `cannotOpen` with the system's reason when it
// cannot be opened, "refused" with what it is when it is no regular file or
// a planted link lies on its way.
OpenedFile OpenReadableFile(const std::string& path,
                            const char* cannotOpen = "cannot open for reading");

// `path` names a regular file to append to: it, opened for reading and
// writing, or made now (empty, 0666 less the umask) when missing. Throws as
// OpenReadableFile does, with "cannot open for writing", and refuses a file
// of another user in a sticky folder that anyone may write to (one owned by
// neither the caller nor the folder's owner).
OpenedFile OpenAppendableFile(const std::string& path);

// `path` names a regular file to write to, or nothing yet: true when a file
// is there (its identity in `identity`), false when it is missing. Refuses
// and throws as OpenAppendableFile does; nothing is opened or made.
bool RequireWritableFile(const std::string& path, FileIdentity* identity);

// `path` names a regular file that may be replaced as a whole, or nothing
// yet: as RequireWritableFile, and a symbolic link is refused too, since a
// rename would replace the link, not the file it points to. `info` gets the
// file's status.
bool RequireReplaceableFile(const std::string& path, struct stat* info);

// The folder at `path`, walked as above: an O_PATH descriptor, which the
// caller closes. Throws ToolError (exit 3) naming `subject`: `what` with
// the system's reason, or "refused".
int OpenFolder(const std::string& path, const std::string& subject, const char* what);

// The folder that holds `path`: the part before its last "/", or "." when
// there is none.
std::string FolderOf(const std::string& path);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_FILEKIND_H
