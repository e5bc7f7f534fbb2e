// Symbol visibility of libTqIndex: it is built with hidden default
// visibility, so only what carries TQINDEX_EXPORT belongs to its ABI.
#ifndef TQINDEX_EXPORT_H
#define TQINDEX_EXPORT_H

#if defined(__GNUC__)
#define TQINDEX_EXPORT __attribute__((visibility("default")))
#else
#define TQINDEX_EXPORT
#endif

#endif  // TQINDEX_EXPORT_H
