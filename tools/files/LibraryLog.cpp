#include "files/LibraryLog.h"

#include <cstdlib>

namespace tqcli {

namespace {

bool gNoticesWanted = true;

}  // namespace

bool NoticesWanted() { return gNoticesWanted; }

bool ProgressWanted(LibraryLog log) { return log == LibraryLog::kErrors; }

void ConfigureLibraryLog(LibraryLog log) {
  const int replace = 1;
  gNoticesWanted = log != LibraryLog::kQuiet;
  switch (log) {
    case LibraryLog::kVerbose:
      setenv("TQLIB_LOG", "stderr", replace);
      setenv("TQLIB_LOG_LEVEL", "debug", replace);
      return;
    case LibraryLog::kQuiet:
      setenv("TQLIB_LOG", "off", replace);
      return;
    case LibraryLog::kErrors:
      setenv("TQLIB_LOG_LEVEL", "error", replace);
      return;
  }
}

}  // namespace tqcli
