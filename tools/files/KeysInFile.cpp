#include "files/KeysInFile.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "files/IndexFile.h"

namespace tqcli {

namespace {

// 1 MiB a piece.
constexpr size_t kPieceFingerprints = (size_t{1} << 20) / sizeof(KeysInFile::Fingerprint);

}  // namespace

KeysInFile KeysInFile::Of(const std::string& path) {
  std::vector<std::unique_ptr<Fingerprint[]>> pieces;
  size_t count = 0;
  IndexReader reader(path, false);
  reader.WalkKeys([&](std::string_view key) {
    if (count % kPieceFingerprints == 0)
      pieces.push_back(std::make_unique<Fingerprint[]>(kPieceFingerprints));
    pieces.back()[count % kPieceFingerprints] = FingerprintOf(key);
    ++count;
  });
  KeysInFile keys;
  keys.sorted_.reserve(count);
  for (std::unique_ptr<Fingerprint[]>& piece : pieces) {
    const size_t taken = std::min(count - keys.sorted_.size(), kPieceFingerprints);
    keys.sorted_.insert(keys.sorted_.end(), piece.get(), piece.get() + taken);
    piece.reset();
  }
  std::sort(keys.sorted_.begin(), keys.sorted_.end());
  keys.sorted_.erase(std::unique(keys.sorted_.begin(), keys.sorted_.end()), keys.sorted_.end());
  return keys;
}

// The standard library's string hash and FNV-1a: two functions of unlike
// making, so that keys that share one fingerprint share the other only by
// chance.
KeysInFile::Fingerprint KeysInFile::FingerprintOf(std::string_view key) {
  uint64_t fnv = 0xcbf29ce484222325ULL;
  for (const char byte : key) {
    fnv ^= static_cast<unsigned char>(byte);
    fnv *= 0x100000001b3ULL;
  }
  return Fingerprint{std::hash<std::string_view>()(key), fnv};
}

bool KeysInFile::Holds(std::string_view key) const {
  return std::binary_search(sorted_.begin(), sorted_.end(), FingerprintOf(key));
}

}  // namespace tqcli
