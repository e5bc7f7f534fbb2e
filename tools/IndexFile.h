// Reading and appending to an index metadata file through the library, with
// every failing call turned into a ToolError that names the file and the
// system's reason.
#ifndef TQINDEX_TOOLS_INDEXFILE_H
#define TQINDEX_TOOLS_INDEXFILE_H

#include <functional>
#include <string>

#include "TQIndexMetaDataFile.h"

namespace tqcli {

using RecordVisitor = std::function<void(const std::string& key, const std::string& value)>;

// Opens `path` read only and hands every record to `visit`, in file order.
void WalkRecords(const std::string& path, const RecordVisitor& visit);

// Opens `path` read only and looks `key` up: true with `value` set when a
// record has it, false when none has.
bool FindRecord(const std::string& path, const std::string& key, std::string* value);

// Opens `path` for writing (made when missing, never emptied), moves to its
// end, lets `write` write one record (returning WriteRecord's result) and
// closes it. A failed close means the record was lost and fails as a write.
using RecordWriter = std::function<int(TQIndexMetaDataFile& file)>;
void AppendRecord(const std::string& path, const RecordWriter& write);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_INDEXFILE_H
