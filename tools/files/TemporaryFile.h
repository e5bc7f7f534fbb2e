// A file of the tool's own in $TMPDIR (/tmp when unset) that no other
// process can open, made by MakeUnnamedFile (SideFile.h): it goes when it is
// closed, also when the tool is killed.
#ifndef TQINDEX_TOOLS_TEMPORARYFILE_H
#define TQINDEX_TOOLS_TEMPORARYFILE_H

#include <string>

namespace tqcli {

class TemporaryFile {
 public:
  // `what` says what the file holds, for messages ("a copy of standard
  // input"). Throws ToolError (exit 3) when it cannot be made.
  explicit TemporaryFile(const std::string& what);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Open for reading and writing.
  int descriptor() const { return descriptor_; }
  // "<what> in <folder>", for messages.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int descriptor_ = -1;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_TEMPORARYFILE_H
