#include "PruningFileModel.h"

#include <cstdio>
#include <cstring>

namespace fuzz {

namespace {

constexpr size_t kPieceBuffer = 1024;
constexpr size_t kFullPiece = kPieceBuffer - 1;

// The next piece from `start`: up to and including the next LF, at most
// kPieceBuffer - 1 bytes, as fgets delivers it.
std::string NextPiece(const std::string& bytes, size_t start) {
  size_t end = start;
  while (end < bytes.size() && end - start < kFullPiece) {
    if (bytes[end++] == '\n') break;
  }
  return bytes.substr(start, end - start);
}

// Splits a piece as sscanf does; `secondEnd` gets the offset after the
// second word. Returns whether there were two words and the first holds
// "_", with the entry in `entry`.
bool ParsePiece(const std::string& piece, ModelEntry* entry, int* secondEnd) {
  char line[kPieceBuffer] = {};
  std::memcpy(line, piece.data(), piece.size());
  char* lineFeed = std::strrchr(line, '\n');
  if (lineFeed != nullptr) *lineFeed = '\0';

  char first[kPieceBuffer] = {};
  char second[kPieceBuffer] = {};
  if (std::sscanf(line, "%s %s%n", first, second, secondEnd) != 2) return false;
  const char* underscore = std::strrchr(first, '_');
  if (underscore == nullptr) return false;
  *entry = ModelEntry{0, second};
  std::sscanf(underscore + 1, "%lld", &entry->id);
  return true;
}

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

PruningModel ReadPruningFile(const std::string& bytes) {
  PruningModel model;
  int line = 1;
  for (size_t start = 0; start < bytes.size();) {
    const std::string piece = NextPiece(bytes, start);
    const size_t next = start + piece.size();
    const bool goesOn = piece.size() == kFullPiece && piece.back() != '\n' && next < bytes.size() &&
                        bytes[next] != '\n';
    ModelEntry entry;
    int secondEnd = 0;
    const bool parsed = ParsePiece(piece, &entry, &secondEnd);
    if (!goesOn) {
      if (parsed) model.entries.push_back(entry);
      if (piece.back() == '\n') ++line;
      start = next;
      continue;
    }
    // A line longer than one piece: its first piece counts only when the
    // second word ends inside it, and the rest of the line not at all.
    const bool endsInside =
        static_cast<size_t>(secondEnd) < kFullPiece || IsWhiteSpace(bytes[next]);
    if (parsed && endsInside) model.entries.push_back(entry);
    model.longLines.push_back(line);
    const size_t lineFeed = bytes.find('\n', next);
    if (lineFeed == std::string::npos) break;
    ++line;
    start = lineFeed + 1;
  }
  return model;
}

}  // namespace fuzz
