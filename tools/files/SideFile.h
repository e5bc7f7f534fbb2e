// A file made beside a target file: written in full, then renamed over the
// target or read back and appended to it, and removed in every other case.
//
// Its name is ".<target's name>.tqindex-<pid>-XXXXXX", and its maker holds an
// flock on it for as long as it uses it. A kill that no handler sees (or a
// lost machine) leaves one behind; RemoveStaleSideFiles, run by the next
// subcommand that makes one in the same folder, removes every such file whose
// lock nobody holds and whose process is gone. Both are needed: the lock
// is free for a moment after the file is made, and a process number may be
// taken again by another program.
#ifndef TQINDEX_TOOLS_SIDEFILE_H
#define TQINDEX_TOOLS_SIDEFILE_H

#include <string>

namespace tqcli {

class SideFile {
 public:
  // Makes the file with the permission bits `mode` in the folder of
  // `target`, walked to once (FileKind.h): it is named, renamed and removed
  // through that folder's descriptor only. Throws ToolError (exit 3) naming
  // `target` when it cannot.
  SideFile(const std::string& target, unsigned mode);
  ~SideFile();
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  // For messages: the file is reached through its folder's descriptor.
  const std::string& path() const { return path_; }
  // Open for reading and writing, from its first byte on.
  int descriptor() const { return descriptor_; }

  // Replaces `target`, which may or may not exist, with the file.
  void ReplaceTarget(const std::string& target);
  // Gives the file the name `target` only when nothing has it: false, and
  // the file kept, when something does.
  bool TakeFreeName(const std::string& target);
  // Waits until the folder's entries (the name given above) are on disk.
  void SyncFolder() const;

 private:
  int folder_;        // O_PATH, walked to once
  std::string name_;  // in the folder; empty once given to the target
  std::string path_;
  int descriptor_ = -1;
};

// Removes the side files in `folder` that were left behind (see above);
// quietly passes over any that it cannot look at or remove.
void RemoveStaleSideFiles(const std::string& folder);

// The folder for temporary files: $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryFolder();

// A file with no name in `folder` (walked as every path is, FileKind.h), open
// for reading and writing and gone with its descriptor, which the caller
// closes; on a filesystem without unnamed files, a side file removed at once.
// Throws ToolError (exit 3) naming the folder, `what` with the reason.
int MakeUnnamedFile(const std::string& folder, const std::string& what);

// The permission bits that a file made now gets: 0666 less the umask.
unsigned ModeForNewFile();

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_SIDEFILE_H
