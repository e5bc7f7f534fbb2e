#include "commands/Suggestion.h"

#include <algorithm>

namespace tqcli {

namespace {

// Edits that turn `a` into `b`: insertions, deletions, substitutions and
// swaps of neighbours (optimal string alignment).
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Short words allow one edit, longer ones two.
size_t MostEdits(const std::string& word) {
  const size_t letters = word.size() - std::count(word.begin(), word.end(), '-');
  return letters <= 3 ? 1 : 2;
}

}  // namespace

std::string Suggest(const std::string& word, const std::vector<std::string>& candidates) {
  std::vector<std::string> extended;
  for (const std::string& candidate : candidates)
    if (word.size() >= 2 && candidate.size() > word.size() &&
        candidate.compare(0, word.size(), word) == 0)
      extended.push_back(candidate);
  if (extended.size() == 1) return extended.front();

  std::string best;
  size_t bestDistance = MostEdits(word) + 1;
  for (const std::string& candidate : candidates) {
    const size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace tqcli
