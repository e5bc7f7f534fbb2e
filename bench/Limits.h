// The machine's limit for each case: the least work that produces the same
// result, done with plain system calls and memory operations, with nothing
// spent on generality. Nobody beats these by much, so a ratio near 1 to them
// is as good as it gets.
#ifndef TQINDEX_BENCH_LIMITS_H
#define TQINDEX_BENCH_LIMITS_H

#include <list>

#include "Cases.h"
#include "DeleteIndexFileParserBase.h"

namespace tqbench {

// The entries of the last parse, the library's or the limit's, kept until
// the next parse of either drops them just before its clock starts. A
// caller that parses again has dropped its last list, and the new entries
// take its memory; both sides taking the same memory also keeps where this
// process's pages happen to lie from favouring one of them.
std::list<DeleteIndexEntry>& LastParse();

// Makes what the limits keep from run to run; called before any is timed.
void PrepareLimits();

// read(2) of 1 MiB blocks and memchr per line; each record's key and value
// assigned to the caller's strings, as GetNext does (their bytes copied in
// place where the length stays).
double WalkLimit(const Workspace& ws);
// The same read, memcmp (lengths first) on the key lines up to the last key.
double FindLimit(const Workspace& ws);
// The same read and memchr of every LF, nothing else: what a reader that
// visits each line pays before it looks at one.
double LineFeedScan(const Workspace& ws);
// The same read, the line split into its two words and the id read, one
// list node and one string per entry.
double ParseLimit(const Workspace& ws);
// The record bytes built in memory, key and value copied into strings first
// as the by-value signature makes a caller do, and one write(2) per MiB.
double WriteLimit(const Workspace& ws);
// The wide-text values converted by the host library's own function, their
// line breaks made spaces, and each value handed to the byte-string
// WriteRecord: what the wide-text writer does beyond these two is its own.
TimedRun WideWriteLimit(TextMix mix);

}  // namespace tqbench

#endif  // TQINDEX_BENCH_LIMITS_H
