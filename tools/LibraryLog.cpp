#include "LibraryLog.h"

#include <cstdlib>

namespace tqcli {

void ConfigureLibraryLog(bool verbose) {
  const int replace = 1;
  if (verbose) {
    setenv("TQLIB_LOG", "stderr", replace);
    setenv("TQLIB_LOG_LEVEL", "debug", replace);
  } else {
    setenv("TQLIB_LOG_LEVEL", "error", replace);
  }
}

}  // namespace tqcli
