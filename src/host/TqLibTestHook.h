// Test support of the stand-in host library: lets a test receive log lines in
// the process instead of through TQLIB_LOG, and set up a child's standard
// error after the library was loaded. Not part of the host interface: only
// the build of the library that the tests run with exports these functions;
// the installed one keeps them hidden.
#ifndef TQLIB_TESTHOOK_H
#define TQLIB_TESTHOOK_H

#include "TqLibExport.h"

#if defined(TQLIB_HIDE_TEST_HOOKS) && defined(__GNUC__)
#define TQLIB_TEST_HOOK __attribute__((visibility("hidden")))
#else
#define TQLIB_TEST_HOOK TQLIB_EXPORT
#endif

enum TqLibLogLevel { TqLibLogDebug = 0, TqLibLogError = 1 };

// Called for every Debug and Error line, whatever TQLIB_LOG_LEVEL says, with
// the formatted message. May be called from several threads at once.
typedef void (*TqLibLogSink)(TqLibLogLevel level, const char* function, const char* message,
                             void* context);

// Installs `sink` (null restores normal output). Not synchronised with
// concurrent logging: install before the threads start.
TQLIB_TEST_HOOK void TqLibSetLogSink(TqLibLogSink sink, void* context);

// Standard error is written only while descriptor 2 is the file it was when
// the library was loaded. This makes the file that descriptor 2 names now
// count as that one: for a forked test child that has just redirected its
// standard error. Not synchronised with concurrent logging.
TQLIB_TEST_HOOK void TqLibTakeStderrAsLoaded();

#endif  // TQLIB_TESTHOOK_H
