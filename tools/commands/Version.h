// tqindex --version: the tool's version and that of the library it runs on.
#ifndef TQINDEX_TOOLS_VERSION_H
#define TQINDEX_TOOLS_VERSION_H

#include <string>

namespace tqcli {

// "tqindex <version>" and, on a second line, the library's version and the
// file it was loaded from.
std::string VersionText();

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_VERSION_H
