#include "commands/Version.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "TQIndexMetaDataFile.h"
#include "ToolVersion.h"

namespace tqcli {

namespace {

const char kLibraryFilePrefix[] = "libTqIndex.so.";

// The library has no call that tells its version, but its file does: the
// loaded libTqIndex.so.1 links to libTqIndex.so.<version>. Empty when that
// cannot be found out.
std::string LoadedLibraryFile() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&RemoveCRLF), &info) == 0 || info.dli_fname == nullptr)
    return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

std::string VersionInFileName(const std::string& file) {
  const size_t at = file.rfind(kLibraryFilePrefix);
  if (at == std::string::npos || file.find('/', at) != std::string::npos) return {};
  return file.substr(at + sizeof kLibraryFilePrefix - 1);
}

}  // namespace

std::string VersionText() {
  std::string text = std::string("tqindex ") + TQINDEX_TOOL_VERSION + "\n";
  const std::string file = LoadedLibraryFile();
  const std::string version = VersionInFileName(file);
  if (version.empty())
    text += std::string("libTqIndex: version unknown") + (file.empty() ? "" : " (" + file + ")");
  else
    text += "libTqIndex " + version + " (" + file + ")";
  return text + "\n";
}

}  // namespace tqcli
