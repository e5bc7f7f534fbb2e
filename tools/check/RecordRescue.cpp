#include "check/RecordRescue.h"

#include <cstring>

#include "index_metadata/RecordFormat.h"
#include "input/LineReading.h"
#include "output/Escaping.h"

namespace tqcli {

namespace {

size_t ZeroRunEnd(std::string_view bytes, size_t from) {
  while (from < bytes.size() && bytes[from] == '\0') ++from;
  return from;
}

size_t NextZero(std::string_view bytes, size_t from) {
  const void* zero = std::memchr(bytes.data() + from, '\0', bytes.size() - from);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes.data())
                         : bytes.size();
}

const char* MarkedKind(std::string_view text) {
  if (!text.empty() && text[0] == tqindex::kKeyMark) return "key line";
  if (!text.empty() && text[0] == tqindex::kValueMark) return "value line";
  return "line";
}

}  // namespace

RecordRescue::RecordRescue(RecordSink onRecord, PassedOverSink onPassedOver)
    : onRecord_(std::move(onRecord)), onPassedOver_(std::move(onPassedOver)) {}

void RecordRescue::Add(const RawLine& line) {
  if (line.tooLong) {
    CloseZeroRun();
    PassOverPendingKey();
    onPassedOver_(PassedOver{
        "too-long",
        line.number,
        line.offset,
        line.length,
        "line of " + std::to_string(line.length) + " bytes, longer than the readers can hold",
        {}});
    return;
  }
  const std::string_view bytes = line.bytes;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] == '\0') {
      const size_t runEnd = ZeroRunEnd(bytes, at);
      TakeZeroRun(line.number, line.offset + at, runEnd - at);
      at = runEnd;
      continue;
    }
    const size_t pieceEnd = NextZero(bytes, at);
    const std::string_view piece = bytes.substr(at, pieceEnd - at);
    if (zeroRunOpen_ && WithoutLineEnd(piece).empty()) {
      zeroRunLength_ += piece.size();  // a line end among zero bytes belongs to the run
    } else {
      CloseZeroRun();
      const bool cutByZero = pieceEnd < bytes.size();
      const bool whole = !cutByZero && line.endsWithLineFeed;
      TakePiece(Piece{line.number, line.offset + at, piece, whole, cutByZero});
    }
    at = pieceEnd;
  }
}

// Only the line's last piece can be whole, and a record needs the key line
// whole: the first piece completes a record only when it is the last, and
// the last piece may begin one.
void RecordRescue::AddUnheld(const RawLine& line) {
  if (line.held || line.tooLong) return Add(line);
  const bool cut = line.firstZero != UINT64_MAX;
  const char first = line.bytes.empty() ? '\0' : line.bytes[0];
  zeroRunOpen_ = false;
  if (!cut && line.endsWithLineFeed && first == tqindex::kValueMark && keyPending_) {
    keyPending_ = false;
    onRecord_(pendingKey_, {});
    return;
  }
  PassOverPendingKey();
  const char lastPieceFirst = cut ? line.afterLastZero : first;
  if (!line.endsWithLineFeed || lastPieceFirst != tqindex::kKeyMark) return;
  keyPending_ = true;
  pendingKeyUnheld_ = true;
  pendingKey_.clear();
}

void RecordRescue::Finish() {
  CloseZeroRun();
  PassOverPendingKey();
}

void RecordRescue::TakePiece(const Piece& piece) {
  const std::string_view text = WithoutLineEnd(piece.bytes);
  const LineKind kind = text.empty()                     ? LineKind::kNeither
                        : text[0] == tqindex::kKeyMark   ? LineKind::kKey
                        : text[0] == tqindex::kValueMark ? LineKind::kValue
                                                         : LineKind::kNeither;
  if (piece.whole && kind == LineKind::kValue && keyPending_) {
    keyPending_ = false;
    onRecord_(pendingKey_, text.substr(1));
    return;
  }
  PassOverPendingKey();
  if (!piece.whole) {
    onPassedOver_(PassedOver{
        "torn-line",
        piece.line,
        piece.offset,
        piece.bytes.size(),
        std::string("torn ") + MarkedKind(text) +
            (piece.cutByZero ? ", cut short by zero bytes" : ", without a line feed at the end"),
        {}});
    return;
  }
  if (kind == LineKind::kKey) {
    keyPending_ = true;
    pendingKeyUnheld_ = false;
    pendingKey_.assign(text.substr(1));
    pendingLine_ = piece.line;
    pendingOffset_ = piece.offset;
    pendingLength_ = piece.bytes.size();
    return;
  }
  if (text.empty()) {
    onPassedOver_(PassedOver{kEmptyLineKind,
                             piece.line,
                             piece.offset,
                             piece.bytes.size(),
                             "empty line, which every reader passes over",
                             {}});
    return;
  }
  if (kind == LineKind::kValue) {
    onPassedOver_(PassedOver{"value-without-key",
                             piece.line,
                             piece.offset,
                             piece.bytes.size(),
                             "value line without a key line before it",
                             {}});
    return;
  }
  onPassedOver_(PassedOver{"neither",
                           piece.line,
                           piece.offset,
                           piece.bytes.size(),
                           "neither a key line nor a value line",
                           {}});
}

void RecordRescue::TakeZeroRun(uint64_t line, uint64_t offset, uint64_t length) {
  if (zeroRunOpen_) {
    zeroRunLength_ += length;
    return;
  }
  PassOverPendingKey();
  zeroRunOpen_ = true;
  zeroRunLine_ = line;
  zeroRunOffset_ = offset;
  zeroRunLength_ = length;
}

void RecordRescue::CloseZeroRun() {
  if (!zeroRunOpen_) return;
  zeroRunOpen_ = false;
  onPassedOver_(PassedOver{
      "zero-run",
      zeroRunLine_,
      zeroRunOffset_,
      zeroRunLength_,
      std::to_string(zeroRunLength_) + (zeroRunLength_ == 1 ? " zero byte" : " zero bytes"),
      {}});
}

void RecordRescue::PassOverPendingKey() {
  if (!keyPending_) return;
  keyPending_ = false;
  if (pendingKeyUnheld_) return;
  onPassedOver_(PassedOver{
      "key-without-value", pendingLine_, pendingOffset_, pendingLength_,
      "key line \"" + Escaped(pendingKey_) + "\" without a value line after it", pendingKey_});
}

}  // namespace tqcli
