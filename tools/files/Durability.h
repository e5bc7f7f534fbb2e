// Making what a subcommand wrote survive a crash or a power loss before it
// reports success.
#ifndef TQINDEX_TOOLS_DURABILITY_H
#define TQINDEX_TOOLS_DURABILITY_H

#include <cstdio>
#include <string>

namespace tqcli {

// Hands what `stream` still buffers to the system and, with `sync`, waits
// until the file's data are on disk. Throws ToolError (exit 3) naming `path`.
void FlushToDisk(FILE* stream, const std::string& path, bool sync);

// Waits until the entries of `folder` (a file made or renamed there) are on
// disk. Throws ToolError (exit 3).
void SyncFolder(const std::string& folder);
// The same for the folder open as `folder` (O_PATH will do), named `shown`.
void SyncFolder(int folder, const std::string& shown);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_DURABILITY_H
