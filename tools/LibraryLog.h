// Where the library's log lines go while the tool runs.
#ifndef TQINDEX_TOOLS_LIBRARYLOG_H
#define TQINDEX_TOOLS_LIBRARYLOG_H

namespace tqcli {

// Verbose: every line, debug level included, on standard error. Otherwise
// error lines only, to the destination that TQLIB_LOG names (standard error
// when unset). The host logger reads both variables at each call.
void ConfigureLibraryLog(bool verbose);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_LIBRARYLOG_H
