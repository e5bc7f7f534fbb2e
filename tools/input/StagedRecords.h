// Records that the library's writer wrote into a side file, appended from
// there to the file they are for: all of them, or, when the filesystem is
// known to lack the room, none.
#ifndef TQINDEX_TOOLS_STAGEDRECORDS_H
#define TQINDEX_TOOLS_STAGEDRECORDS_H

#include <cstdint>
#include <string>

namespace tqcli {

struct StagedRecords {
  int descriptor;  // the side file, which holds records only
  uint64_t records;
  uint64_t bytes;
};

// Throws ToolError (exit 3) unless the filesystem of `target` has room for
// `bytes` of `records` more, and for the line ends that the library may
// write before them to end a record cut short.
void RequireRoomToAppend(const std::string& target, uint64_t records, uint64_t bytes);

// Appends `staged` to the existing index metadata file `target`, after the
// library has ended a record that the file ends inside. Throws ToolError
// (exit 3): before anything is appended when the filesystem has not the
// room, and after a failed write with how many records went in.
void AppendStagedRecords(const StagedRecords& staged, const std::string& target, bool sync);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_STAGEDRECORDS_H
