// The reading loop of pruning files.
//
// Words used below:
// - a piece is what one fgets with the limit kPieceBytes reads of a line:
//   the whole line when it is shorter than that, else its first 1023 bytes
//   (and then each further 1023). Entries come from a line's first piece.
// - a window is the 64 bytes from a line's first byte on, whose bytes are
//   compared at once into 64-bit masks, one bit per byte (port::MarkWindow).
// - to take a line from its window is to find, from those masks and the
//   few bytes up to 0x20 that they mark, its LF, its first two words and
//   the first word's last "_"; a line whose end or words lie beyond its
//   window is taken a piece at a time instead.
//
// The loop is a template over what becomes of an entry (a sink), so that
// parse's list gets each entry with no call in between, and the tool's
// visitor gets the same entries from the same code.
#include "pruning/PruningReading.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "EvEvent.h"
#include "common/StreamBufferSizes.h"
#include "io/StoredLine.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"
#include "pruning/PruningLine.h"

namespace tqindex {

namespace {

// fgets limit of one piece: a line longer than this is read as several.
constexpr int kPieceBytes = 1024;

// Appends each entry to parse's list.
class ListSink {
 public:
  explicit ListSink(std::list<DeleteIndexEntry>* entries) : entries_(*entries) {}

  // The entry of a piece whose first word's last "_" is at `underscore`:
  // the number after it, and the second word.
  inline __attribute__((always_inline)) void Take(long long /*line*/, const Word& first,
                                                  const char* underscore, const Word& second) {
    long long id = 0;
    ParseDecimal(underscore + 1, first.begin + first.length, &id);
    // The name is made first and the list links a node only once it is
    // allocated, so a failed allocation leaves no half-made entry in the list.
    std::string objectName(second.begin, second.length);
    entries_.emplace_back();
    DeleteIndexEntry& entry = entries_.back();
    entry.id = id;
    entry.objectName = std::move(objectName);
  }

 private:
  std::list<DeleteIndexEntry>& entries_;
};

// Shows each entry to a visitor, where it lies in the buffer.
class VisitorSink {
 public:
  explicit VisitorSink(PruningEntryVisitor* visitor) : visitor_(*visitor) {}

  void Take(long long line, const Word& first, const char* underscore, const Word& second) {
    PruningEntryView view;
    view.line = line;
    const char* firstEnd = first.begin + first.length;
    ParseDecimal(underscore + 1, firstEnd, &view.id);
    view.firstWord = std::string_view(first.begin, first.length);
    view.idText = std::string_view(underscore + 1, static_cast<size_t>(firstEnd - underscore - 1));
    view.objectName = std::string_view(second.begin, second.length);
    visitor_.Visit(view);
  }

 private:
  PruningEntryVisitor& visitor_;
};

// The entry of a piece: the number after the last "_" of its first word,
// and its second word. A first word without "_" makes no entry.
template <class Sink>
void TakeEntry(long long line, const Word& first, const Word& second, Sink& sink) {
  const char* underscore = port::FindLastByte(first.begin, '_', first.length);
  if (underscore != nullptr) sink.Take(line, first, underscore, second);
}

// Takes the lines from the stream's buffer, the usual ones, while each lies
// within its window and is taken from the window's masks. The next line's
// start is held in a local, not read back from the stream, so that work on
// one line does not wait for the store that moved the stream past the last.
template <class Sink>
void TakeWindowLines(FILE* stream, long long* line, Sink& sink) {
  char* area;
  const char* end;
  if (!port::ReadArea(stream, &area, &end)) return;
  const char* at = area;
  WindowLine taken;
  while (static_cast<size_t>(end - at) >= port::kByteWindow && JudgeWindowLine(at, &taken)) {
    at += taken.length;
    // Past the line first, as fgets would be: an allocation that fails
    // leaves the stream after the line whose entry it was for. Its bytes
    // stay where they are until the next read.
    port::SetReadPosition(stream, at);
    ++*line;
    if (taken.words == 2 && taken.lastUnderscore != nullptr)
      sink.Take(*line - 1, taken.first, taken.lastUnderscore, taken.second);
  }
}

// Takes the entry of one piece, if it has one. The piece's text ends at its
// first zero byte, if it holds one.
template <class Sink>
void ParsePiece(long long line, const char* text, size_t length, Sink& sink) {
  Word first, second;
  if (SplitFirstTwoWords(text, length, &first, &second) != 2) return;
  TakeEntry(line, first, second, sink);
}

// The largest piece, which fgets delivers when the line goes on after it.
constexpr size_t kFullPiece = kPieceBytes - 1;

// Set in the piece buffer's last byte before each fgets: fgets puts its zero
// byte there only when it read a full piece.
constexpr char kNotFilled = 1;

// Whether fgets read a full piece that does not end its line.
bool FilledWithoutLineFeed(const char* piece) {
  return piece[kPieceBytes - 1] == '\0' && piece[kFullPiece - 1] != '\n';
}

// The first piece of a line that goes on with `next` yields its entry only
// when its second word ends inside it: a name cut at the boundary is not
// the name that the line holds.
template <class Sink>
void ParseFirstPieceOfLongLine(long long line, const char* piece, int next, Sink& sink) {
  Word first, second;
  if (SplitFirstTwoWords(piece, std::strlen(piece), &first, &second) != 2) return;
  const bool runsToBoundary = second.begin + second.length == piece + kFullPiece;
  if (runsToBoundary && !IsPruningSpace(static_cast<unsigned char>(next))) return;
  TakeEntry(line, first, second, sink);
}

void LogLongLine(long long line) {
  EvEvent event;
  event.Error("SAPDeleteIndexParser::parse",
              "line %d is longer than one piece; entries are taken from its first 1023 bytes only",
              static_cast<int>(std::min<long long>(line, INT_MAX)));
}

// Reads past the rest of the line, its LF included, through `piece`.
void SkipRestOfLine(FILE* stream, char* piece) {
  do {
    piece[kPieceBytes - 1] = kNotFilled;
    if (port::ReadUpToLineFeed(piece, kPieceBytes, stream) == nullptr) return;
  } while (FilledWithoutLineFeed(piece));
}

// Hands every entry of the stream to `sink`; returns the number of lines. A
// piece that lies whole in the stream's buffer is parsed where it lies;
// others are read as fgets reads them. The pieces after the first of a line
// longer than one piece yield nothing: their words are the tail of a longer
// text.
template <class Sink>
long long ReadPieces(FILE* stream, Sink& sink) {
  char piece[kPieceBytes] = {};
  long long line = 1;  // the number of the line that the next piece begins
  for (;;) {
    TakeWindowLines(stream, &line, sink);
    AreaLine buffered;
    if (TakeStreamLine(stream, kFullPiece, &buffered)) {
      ParsePiece(line, buffered.bytes, buffered.zeroStop, sink);
      ++line;
      continue;
    }
    piece[kPieceBytes - 1] = kNotFilled;
    if (port::ReadUpToLineFeed(piece, kPieceBytes, stream) == nullptr) return line - 1;
    if (!FilledWithoutLineFeed(piece)) {
      ParsePiece(line, piece, std::strlen(piece), sink);
      ++line;  // the piece ended its line, or the file
      continue;
    }
    const int next = port::ReadByte(stream);
    if (next == EOF || next == '\n') {
      // A line of exactly one full piece; the piece of its LF alone, read
      // here, would yield nothing.
      ParsePiece(line, piece, std::strlen(piece), sink);
      ++line;
      continue;
    }
    ParseFirstPieceOfLongLine(line, piece, next, sink);
    LogLongLine(line);
    SkipRestOfLine(stream, piece);
    ++line;
  }
}

struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

}  // namespace

long long ReadPruningEntries(FILE* stream, std::list<DeleteIndexEntry>& entries) {
  ListSink sink(&entries);
  return ReadPieces(stream, sink);
}

PruningFileRead VisitPruningFile(const std::string& path, PruningEntryVisitor& visitor) {
  PruningFileRead read;
  // parse's buffer, where the platform layer lends one at all. Declared
  // before the stream, so that the stream is closed first.
  const port::MappedBlock streamBuffer(port::kUnbufferAfterReading ? kParsingStreamBuffer : 0);
  const std::unique_ptr<FILE, StreamCloser> stream(port::OpenFile(path.c_str(), "r"));
  if (!stream) {
    read.error = errno;
    return read;
  }
  read.opened = true;
  if (streamBuffer.data() != nullptr)
    std::setvbuf(stream.get(), streamBuffer.data(), _IOFBF, streamBuffer.size());
  VisitorSink sink(&visitor);
  errno = 0;
  read.lines = ReadPieces(stream.get(), sink);
  read.complete = !port::HasError(stream.get());
  if (!read.complete) read.error = errno;
  return read;
}

}  // namespace tqindex
