// The host's logging object. Every call writes at most one whole line.
#ifndef TQLIB_EVEVENT_H
#define TQLIB_EVEVENT_H

#include "TqLibExport.h"

class TQLIB_EXPORT EvDebug {
 public:
  // `function` names the caller as "Class::Method"; the rest is printf-style.
  void Debug(const char* function, const char* format, ...) TQLIB_PRINTF(3, 4);
  void Error(const char* function, const char* format, ...) TQLIB_PRINTF(3, 4);
};

class TQLIB_EXPORT EvEvent : public EvDebug {
 public:
  EvEvent();
  ~EvEvent();
};

#endif  // TQLIB_EVEVENT_H
