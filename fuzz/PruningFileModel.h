// A plain model of how a pruning file reads: pieces of at most 1023 bytes as
// fgets with a 1024-byte buffer delivers them, each split with sscanf in the
// C locale, for the fuzzer to compare the library's parser with.
#ifndef TQINDEX_FUZZ_PRUNINGFILEMODEL_H
#define TQINDEX_FUZZ_PRUNINGFILEMODEL_H

#include <string>
#include <vector>

namespace fuzz {

struct ModelEntry {
  long long id;
  std::string objectName;
};

// The entries that the pruning file `bytes` yields, in file order.
std::vector<ModelEntry> PruningEntries(const std::string& bytes);

}  // namespace fuzz

#endif  // TQINDEX_FUZZ_PRUNINGFILEMODEL_H
