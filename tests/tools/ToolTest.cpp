/*
 * Lists a folder's names in sorted order, since readdir promises none, so that tests can compare
 * them with a fixed list.
 */
#include "ToolTest.h"

#include <dirent.h>

#include <algorithm>

namespace tqtest {

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.c_str());
  // A folder that cannot be opened looks empty.
  if (folder == nullptr) return names;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tqtest
