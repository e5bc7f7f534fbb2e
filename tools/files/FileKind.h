// Which paths the subcommands accept: they read and write regular files
// only. Anything else is refused before it is opened, since opening a FIFO
// blocks, a device can be endless (/dev/zero) or act on what is written,
// and the kernel's files (/proc, /sys), which report as regular files, set
// the system's state.
#ifndef TQINDEX_TOOLS_FILEKIND_H
#define TQINDEX_TOOLS_FILEKIND_H

#include <sys/types.h>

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

// `path` names a regular file to read: its identity. Otherwise throws
// ToolError (exit 3): `cannotOpen` with the system's reason when it cannot
// be looked at, "refused" with what it is when it is no regular file.
FileIdentity RequireReadableFile(const std::string& path,
                                 const char* cannotOpen = "cannot open for reading");

// `path` names a regular file to write to, or nothing yet. True when a file
// is there (its identity in `identity`), false when it is missing. Throws as
// RequireReadableFile does, with "cannot open for writing". A symbolic link
// that another user planted in a sticky folder that anyone may write to
// (one owned by neither the caller nor the folder's owner) is refused too,
// as is one that a link at `path` leads to.
bool RequireWritableFile(const std::string& path, FileIdentity* identity);

// Makes the regular file `path`, empty, with the mode the library gives new
// files (0666 less the umask), and its identity. A link placed at `path`
// since it was found missing is not followed (O_EXCL|O_NOFOLLOW): false
// when anything is there by now. Throws ToolError (exit 3) for any other
// failure.
bool MakeNewFile(const std::string& path, FileIdentity* identity);

// `path` names a regular file that may be replaced as a whole, or nothing
// yet: as RequireWritableFile, and a symbolic link is refused too, since a
// rename would replace the link, not the file it points to. `mode` gets the
// file's permission bits.
bool RequireReplaceableFile(const std::string& path, FileIdentity* identity, unsigned* mode);

// Checks that `descriptor`, just opened on `path`, is the regular file that
// was looked at before (or, with `expected` null, any regular file that may
// be used): the path may have been replaced in between.
void RequireSameRegularFile(int descriptor, const std::string& path, const FileIdentity* expected);

// The folder that holds `path`: the part before its last "/", or "." when
// there is none.
std::string FolderOf(const std::string& path);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_FILEKIND_H
