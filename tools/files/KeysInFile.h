// The keys of the records in an index metadata file, as the walk (dump)
// yields them, for telling whether a record about to be appended repeats
// one: the readers would then keep finding the first.
//
// Each key is held as two independent 64-bit fingerprints, sixteen bytes a
// key whatever its length and no more: they are gathered in pieces of their
// own and then moved, piece by piece, into one sorted array of the exact
// size. Two different keys share both fingerprints with odds of about one
// in 2^128 for each pair.
#ifndef TQINDEX_TOOLS_KEYSINFILE_H
#define TQINDEX_TOOLS_KEYSINFILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tqcli {

class KeysInFile {
 public:
  // No keys.
  KeysInFile() = default;
  // The keys of the file at `path`, read through the library's walk.
  static KeysInFile Of(const std::string& path);

  bool Holds(std::string_view key) const;
  bool empty() const { return sorted_.empty(); }

  struct Fingerprint {
    uint64_t first;
    uint64_t second;
    bool operator<(const Fingerprint& other) const {
      return first != other.first ? first < other.first : second < other.second;
    }
    bool operator==(const Fingerprint& other) const {
      return first == other.first && second == other.second;
    }
  };
  static Fingerprint FingerprintOf(std::string_view key);

 private:
  std::vector<Fingerprint> sorted_;  // each once
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_KEYSINFILE_H
