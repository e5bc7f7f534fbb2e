// Test support of the stand-in host library: lets a test receive log lines in
// the process instead of through TQLIB_LOG, and set up a child's standard
// error after the library was loaded. Not part of the host interface.
#ifndef TQLIB_TESTHOOK_H
#define TQLIB_TESTHOOK_H

#include "TqLibExport.h"

enum TqLibLogLevel { TqLibLogDebug = 0, TqLibLogError = 1 };

// Called for every Debug and Error line, whatever TQLIB_LOG_LEVEL says, with
// the formatted message. May be called from several threads at once.
typedef void (*TqLibLogSink)(TqLibLogLevel level, const char* function, const char* message,
                             void* context);

// Installs `sink` (null restores normal output). Not synchronised with
// concurrent logging: install before the threads start.
TQLIB_EXPORT void TqLibSetLogSink(TqLibLogSink sink, void* context);

// Standard error is written only while descriptor 2 is the file it was when
// the library was loaded. This makes the file that descriptor 2 names now
// count as that one: for a forked test child that has just redirected its
// standard error. Not synchronised with concurrent logging.
TQLIB_EXPORT void TqLibTakeStderrAsLoaded();

#endif  // TQLIB_TESTHOOK_H
