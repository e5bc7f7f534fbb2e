#include "LibraryLog.h"

#include <cstdlib>

namespace tqcli {

void ConfigureLibraryLog(LibraryLog log) {
  const int replace = 1;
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
