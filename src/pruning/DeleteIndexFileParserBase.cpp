// Pruning file parsers: the factory, the file names and the line parser.
//
// Words used below:
// - a piece is what one fgets with the limit kPieceBytes reads of a line:
//   the whole line when it is shorter than that, else its first 1023 bytes
//   (and then each further 1023). Entries come from a line's first piece.
// - a window is the 64 bytes from a line's first byte on, whose bytes are
//   compared at once into 64-bit masks, one bit per byte (port::MarkWindow).
// - to take a line from its window is to find, from those masks alone, its
//   LF, its first two words and the first word's last "_"; a line whose
//   end or words lie beyond its window is taken a piece at a time instead.
#include "DeleteIndexFileParserBase.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "EvEvent.h"
#include "TqIndexRules.h"
#include "common/StreamBufferSizes.h"
#include "io/BufferedLine.h"
#include "port/ErrnoKeeper.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"
#include "pruning/PruningLine.h"

namespace {

// Function names for the log lines.
constexpr char kGetParserFunction[] = "DeleteIndexFileParserBase::getParser";
constexpr char kConstructorFunction[] = "SAPDeleteIndexParser::SAPDeleteIndexParser";

// fgets limit of one piece: a line longer than this is read as several.
constexpr int kPieceBytes = 1024;

const char* PruningFileName(int appType, TCacheTypeEnum cacheType) {
  const bool snap = cacheType == TCacheTypeSnap;
  const bool tape = cacheType == TCacheTypeTape;
  if (appType == tqindex::kAppTypeSapBackint) {
    return snap ? "SAP_Backint_Delete_snap" : tape ? "SAP_Backint_Delete_tape" : "";
  }
  return snap ? "ORACLE_SBT_Delete_snap" : tape ? "ORACLE_SBT_Delete_tape" : "";
}

void CloseStream(FILE*& stream) {
  if (stream == nullptr) return;
  std::fclose(stream);
  stream = nullptr;
}

// The entry of a piece whose first word's last "_" is at `underscore`: the
// number after it, and the second word.
inline __attribute__((always_inline)) void AppendEntryAfter(const char* underscore,
                                                            const tqindex::Word& first,
                                                            const tqindex::Word& second,
                                                            std::list<DeleteIndexEntry>& entries) {
  long long id = 0;
  tqindex::ParseDecimal(underscore + 1, first.begin + first.length, &id);
  // The name is made first and the list links a node only once it is
  // allocated, so a failed allocation leaves no half-made entry in the list.
  std::string objectName(second.begin, second.length);
  entries.emplace_back();
  DeleteIndexEntry& entry = entries.back();
  entry.id = id;
  entry.objectName = std::move(objectName);
}

// The entry of a piece: the number after the last "_" of its first word,
// and its second word. A first word without "_" makes no entry.
void AppendEntry(const tqindex::Word& first, const tqindex::Word& second,
                 std::list<DeleteIndexEntry>& entries) {
  const char* underscore = tqindex::port::FindLastByte(first.begin, '_', first.length);
  if (underscore != nullptr) AppendEntryAfter(underscore, first, second, entries);
}

// Takes the lines from the stream's buffer, the usual ones, while each lies
// within its window and is taken from the window's masks. The next line's
// start is held in a local, not read back from the stream, so that work on
// one line does not wait for the store that moved the stream past the last.
void TakeWindowLines(FILE* stream, long long* line, std::list<DeleteIndexEntry>& entries) {
  const char* at;
  const char* end;
  if (!tqindex::PeekBuffered(stream, &at, &end)) return;
  tqindex::WindowLine taken;
  while (static_cast<size_t>(end - at) >= tqindex::port::kByteWindow &&
         tqindex::JudgeWindowLine(at, &taken)) {
    at += taken.length;
    // Past the line first, as fgets would be: an allocation that fails
    // leaves the stream after the line whose entry it was for. Its bytes
    // stay where they are until the next read.
    tqindex::SkipBuffered(stream, at);
    ++*line;
    if (taken.words == 2 && taken.lastUnderscore != nullptr)
      AppendEntryAfter(taken.lastUnderscore, taken.first, taken.second, entries);
  }
}

// Appends the entry of one piece, if it has one. The piece's text ends at
// its first zero byte, if it holds one; `readable` bytes from `text` may be
// read.
void ParsePiece(const char* text, size_t length, size_t readable,
                std::list<DeleteIndexEntry>& entries) {
  tqindex::Word first, second;
  if (tqindex::SplitFirstTwoWords(text, length, readable, &first, &second) != 2) return;
  AppendEntry(first, second, entries);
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
void ParseFirstPieceOfLongLine(const char* piece, int next, std::list<DeleteIndexEntry>& entries) {
  tqindex::Word first, second;
  if (tqindex::SplitFirstTwoWords(piece, std::strlen(piece), kPieceBytes, &first, &second) != 2)
    return;
  const bool runsToBoundary = second.begin + second.length == piece + kFullPiece;
  if (runsToBoundary && !tqindex::IsPruningSpace(static_cast<unsigned char>(next))) return;
  AppendEntry(first, second, entries);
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
    if (tqindex::port::ReadUpToLineFeed(piece, kPieceBytes, stream) == nullptr) return;
  } while (FilledWithoutLineFeed(piece));
}

// Parses every piece of the stream into `entries`. A piece that lies whole
// in the stream's buffer is parsed where it lies; others are read as fgets
// reads them. The pieces after the first of a line longer than one piece
// yield nothing: their words are the tail of a longer text.
void ReadPieces(FILE* stream, std::list<DeleteIndexEntry>& entries) {
  char piece[kPieceBytes] = {};
  long long line = 1;  // the number of the line that the next piece begins
  for (;;) {
    TakeWindowLines(stream, &line, entries);
    tqindex::BufferedLine buffered;
    if (tqindex::TakeBufferedPiece(stream, kFullPiece, &buffered)) {
      ParsePiece(buffered.bytes, buffered.textLength, buffered.readable, entries);
      ++line;
      continue;
    }
    piece[kPieceBytes - 1] = kNotFilled;
    if (tqindex::port::ReadUpToLineFeed(piece, kPieceBytes, stream) == nullptr) return;
    if (!FilledWithoutLineFeed(piece)) {
      ParsePiece(piece, std::strlen(piece), sizeof piece, entries);
      ++line;  // the piece ended its line, or the file
      continue;
    }
    const int next = tqindex::port::ReadByte(stream);
    if (next == EOF || next == '\n') {
      // A line of exactly one full piece; the piece of its LF alone, read
      // here, would yield nothing.
      ParsePiece(piece, std::strlen(piece), sizeof piece, entries);
      ++line;
      continue;
    }
    ParseFirstPieceOfLongLine(piece, next, entries);
    LogLongLine(line);
    SkipRestOfLine(stream, piece);
    ++line;
  }
}

// An allocation failure ends parse with the stream open, for the destructor
// to close, but the stream must not keep the call's buffer: it goes on
// unbuffered from where it was, or, where that fails, is closed. Where the
// switch after reading is not allowed, the stream was never lent the buffer.
void ReleaseStreamBuffer(FILE*& stream) {
  if (!tqindex::port::kUnbufferAfterReading || tqindex::port::Unbuffer(stream)) return;
  CloseStream(stream);
}

}  // namespace

DeleteIndexFileParserBase* DeleteIndexFileParserBase::getParser(const int& appType,
                                                                std::string directory,
                                                                TCacheTypeEnum cacheType) {
  EvEvent event;
  if (!tqindex::HasPruningParser(appType)) {
    event.Error(kGetParserFunction, "Not supported for this appType %d", appType);
    return nullptr;
  }
  DeleteIndexFileParserBase* parser =
      new SAPDeleteIndexParser(appType, std::move(directory), cacheType);
  event.Debug(kGetParserFunction, "Parser for appType %d is SAPDeleteIndexParser", appType);
  return parser;
}

DeleteIndexFileParserBase::DeleteIndexFileParserBase()
    : mFile(nullptr),
      mFileName(),
      mDirectory(),
      mFilePath(),
      mAppType(0),
      mCacheType(TCacheTypeTape) {}

DeleteIndexFileParserBase::~DeleteIndexFileParserBase() { CloseStream(mFile); }

const std::string& DeleteIndexFileParserBase::getFileName() const { return mFileName; }

SAPDeleteIndexParser::SAPDeleteIndexParser(const int& appType, std::string directory,
                                           TCacheTypeEnum cacheType) {
  mDirectory = std::move(directory);
  mAppType = appType;
  mCacheType = cacheType;
  EvEvent event;
  if (tqindex::HasPruningParser(mAppType)) {
    mFileName = PruningFileName(mAppType, mCacheType);
    event.Debug(kConstructorFunction, "Index pruning file is %s", mFileName.c_str());
  } else {
    event.Error(kConstructorFunction, "Unsupported appType %d", mAppType);
  }
  mFilePath = tqindex::PruningFilePath(mDirectory, mFileName);
}

int SAPDeleteIndexParser::parse(std::list<DeleteIndexEntry>& entries) {
  CloseStream(mFile);  // left open by an interrupted call
  entries.clear();
  mFile = tqindex::port::OpenFile(mFilePath.c_str(), "r");
  if (mFile == nullptr) return 0;

  // The stream reads through a buffer mapped for the call. Only a stream
  // that can give the buffer back after reading (see ReleaseStreamBuffer)
  // is lent it; others keep their own.
  const tqindex::port::MappedBlock streamBuffer(
      tqindex::port::kUnbufferAfterReading ? tqindex::kParsingStreamBuffer : 0);
  if (streamBuffer.data() != nullptr)
    std::setvbuf(mFile, streamBuffer.data(), _IOFBF, streamBuffer.size());
  try {
    ReadPieces(mFile, entries);
  } catch (...) {
    ReleaseStreamBuffer(mFile);
    throw;
  }

  if (tqindex::port::HasError(mFile)) {
    const tqindex::ErrnoKeeper keepErrno;  // the read's, across the cleanup
    CloseStream(mFile);
    entries.clear();
    return 0;
  }
  CloseStream(mFile);
  return 1;
}
