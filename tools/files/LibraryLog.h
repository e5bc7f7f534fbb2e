// Where the library's log lines go while the tool runs.
#ifndef TQINDEX_TOOLS_LIBRARYLOG_H
#define TQINDEX_TOOLS_LIBRARYLOG_H

namespace tqcli {

enum class LibraryLog {
  kErrors,   // error lines only, to where TQLIB_LOG says (standard error when unset)
  kVerbose,  // every line, debug lines included, on standard error
  kQuiet,    // none
};

// The host logger reads TQLIB_LOG and TQLIB_LOG_LEVEL at each call.
void ConfigureLibraryLog(LibraryLog log);

// Whether the tool's own notices on standard error are wanted: not under
// -q, which silences the library's lines too.
bool NoticesWanted();

// Whether a progress line may be shown on standard error (when that is a
// terminal): not under -q, and not under -v either. There the library
// writes its debug lines to standard error itself, through the host's
// logger, which offers no way to clear a progress line before a line of its
// own; and the operator asked to read those lines, which a line redrawn in
// place between them would only get in the way of.
bool ProgressWanted(LibraryLog log);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_LIBRARYLOG_H
