// Symbol visibility for the host's common library. The library is built with
// hidden default visibility; only what carries TQLIB_EXPORT is its interface.
#ifndef TQLIB_EXPORT_H
#define TQLIB_EXPORT_H

#if defined(__GNUC__)
#define TQLIB_EXPORT __attribute__((visibility("default")))
#define TQLIB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TQLIB_EXPORT
#define TQLIB_PRINTF(fmt, args)
#endif

#endif  // TQLIB_EXPORT_H
