#include "PruningFileModel.h"

#include <cstdio>
#include <cstring>

namespace fuzz {

namespace {

constexpr size_t kPieceBuffer = 1024;

// The next piece from `start`: up to and including the next LF, at most
// kPieceBuffer - 1 bytes, as fgets delivers it.
std::string NextPiece(const std::string& bytes, size_t start) {
  size_t end = start;
  while (end < bytes.size() && end - start < kPieceBuffer - 1) {
    if (bytes[end++] == '\n') break;
  }
  return bytes.substr(start, end - start);
}

void ParsePiece(const std::string& piece, std::vector<ModelEntry>& entries) {
  char line[kPieceBuffer] = {};
  std::memcpy(line, piece.data(), piece.size());
  char* lineFeed = std::strrchr(line, '\n');
  if (lineFeed != nullptr) *lineFeed = '\0';

  char first[kPieceBuffer] = {};
  char second[kPieceBuffer] = {};
  if (std::sscanf(line, "%s %s", first, second) != 2) return;
  const char* underscore = std::strrchr(first, '_');
  if (underscore == nullptr) return;
  ModelEntry entry{0, second};
  std::sscanf(underscore + 1, "%lld", &entry.id);
  entries.push_back(entry);
}

}  // namespace

std::vector<ModelEntry> PruningEntries(const std::string& bytes) {
  std::vector<ModelEntry> entries;
  for (size_t start = 0; start < bytes.size();) {
    const std::string piece = NextPiece(bytes, start);
    ParsePiece(piece, entries);
    start += piece.size();
  }
  return entries;
}

}  // namespace fuzz
