// "Did you mean ...?" for a misspelt subcommand or option.
#ifndef TQINDEX_TOOLS_SUGGESTION_H
#define TQINDEX_TOOLS_SUGGESTION_H

#include <string>
#include <vector>

namespace tqcli {

// The candidate that `word` most likely misspells: the one it starts
// uniquely, else the nearest within a small edit distance (a swap of two
// neighbouring letters counting as one edit). Empty when none is near.
std::string Suggest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_SUGGESTION_H
