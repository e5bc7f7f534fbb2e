// Reading a pruning file into entries: the loop that cuts the file into
// pieces and lines and finds each line's entry. `parse` collects the entries
// into its caller's list; the tool visits them one at a time, as they are
// read, so that its memory does not grow with the file.
//
// This header is compiled by the library and by the tool alike, so it holds
// nothing of the platform layer: the unit's own settings stay in its object
// file.
#ifndef TQINDEX_PRUNINGREADING_H
#define TQINDEX_PRUNINGREADING_H

#include <cstddef>
#include <cstdio>
#include <list>
#include <string>
#include <string_view>

#include "DeleteIndexFileParserBase.h"

namespace tqindex {

// Reads `stream` from where it is to its end (or its first failed read),
// appending each line's entry to `entries`. Returns the number of lines.
long long ReadPruningEntries(FILE* stream, std::list<DeleteIndexEntry>& entries);

// An entry as its line holds it, valid during the visit only.
struct PruningEntryView {
  long long line = 0;  // from 1
  long long id = 0;    // as parse reads it
  std::string_view firstWord;
  std::string_view idText;  // what follows the first word's last "_"
  std::string_view objectName;
};

class PruningEntryVisitor {
 public:
  virtual void Visit(const PruningEntryView& entry) = 0;

 protected:
  PruningEntryVisitor() = default;
  PruningEntryVisitor(const PruningEntryVisitor&) = default;
  PruningEntryVisitor& operator=(const PruningEntryVisitor&) = default;
  ~PruningEntryVisitor() = default;
};

struct PruningFileRead {
  bool opened = false;
  bool complete = false;  // read to its end, without a failed read
  int error = 0;          // errno of the failed open or read
  long long lines = 0;
};

// Opens the file at `path` and hands `visitor` its entries in file order,
// the very entries that parse returns, with parse's log lines. An exception
// from the visitor leaves with the file closed.
PruningFileRead VisitPruningFile(const std::string& path, PruningEntryVisitor& visitor);

}  // namespace tqindex

#endif  // TQINDEX_PRUNINGREADING_H
