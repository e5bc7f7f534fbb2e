// A plain model of how a pruning file reads: pieces of at most 1023 bytes as
// fgets with a 1024-byte buffer delivers them, each split with sscanf in the
// C locale, for the fuzzer to compare the library's parser with. A line
// longer than one piece gives at most the entry of its first piece, when
// that piece's second word ends inside it.
#ifndef TQINDEX_FUZZ_PRUNINGFILEMODEL_H
#define TQINDEX_FUZZ_PRUNINGFILEMODEL_H

#include <string>
#include <vector>

namespace fuzz {

struct ModelEntry {
  long long id;
  std::string objectName;
};

struct PruningModel {
  std::vector<ModelEntry> entries;  // in file order
  std::vector<int> longLines;       // numbers (from 1) of the lines longer than one piece
};

PruningModel ReadPruningFile(const std::string& bytes);

}  // namespace fuzz

#endif  // TQINDEX_FUZZ_PRUNINGFILEMODEL_H
