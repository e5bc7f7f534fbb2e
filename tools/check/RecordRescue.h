// The whole records of a damaged file, wherever they lie, for recover.
//
// The file is cut into lines as the readers cut it, and each line further at
// its zero bytes: a run of zero bytes is damage (the writers never write
// one) and no part of any record, and what follows a run is taken as the
// start of a line. A piece is whole when it ends with the line's LF; one cut
// short by a zero byte or by the end of the file is torn. A record is a whole
// key line directly followed by a whole value line, with no zero byte
// between them: unlike the walk, a key line without its value line does not
// take the next line with it. Everything else is passed over.
#ifndef TQINDEX_TOOLS_RECORDRESCUE_H
#define TQINDEX_TOOLS_RECORDRESCUE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "input/LineSource.h"

namespace tqcli {

// The kind of a whole empty line: a shape the writers leave themselves (a
// writer that ends another's cut record adds one), which loses nothing.
inline constexpr char kEmptyLineKind[] = "empty-line";

// A part of the file that holds no whole record.
struct PassedOver {
  const char* kind;  // as in check: "zero-run", "torn-line", "neither", ...
  uint64_t line;
  uint64_t offset;
  uint64_t length;                 // bytes
  std::string message;             // what it is, keys escaped
  std::optional<std::string> key;  // of a key line without its value line

  // A part that held nothing to keep.
  bool note() const { return kind == kEmptyLineKind; }
};

class RecordRescue {
 public:
  using RecordSink = std::function<void(std::string_view key, std::string_view value)>;
  using PassedOverSink = std::function<void(const PassedOver&)>;

  RecordRescue(RecordSink onRecord, PassedOverSink onPassedOver);

  void Add(const RawLine& line);
  // For a count of the records only: a line read through without being
  // held (see RawLine), of which its ends and zero bytes are known. Its
  // records are handed on, but without the key or value it held, and what
  // is passed over in it is not reported.
  void AddUnheld(const RawLine& line);
  // Passes over a key line still waiting for its value line.
  void Finish();

 private:
  struct Piece {
    uint64_t line;
    uint64_t offset;
    std::string_view bytes;  // no zero byte among them
    bool whole;              // ended by the line's LF
    bool cutByZero;          // followed by a zero byte in its line
  };

  void TakePiece(const Piece& piece);
  void TakeZeroRun(uint64_t line, uint64_t offset, uint64_t length);
  void CloseZeroRun();
  void PassOverPendingKey();

  RecordSink onRecord_;
  PassedOverSink onPassedOver_;
  bool keyPending_ = false;
  bool pendingKeyUnheld_ = false;  // the key line was not held
  std::string pendingKey_;
  uint64_t pendingLine_ = 0;
  uint64_t pendingOffset_ = 0;
  uint64_t pendingLength_ = 0;
  // A run of zero bytes may go on over several lines; it is reported once.
  bool zeroRunOpen_ = false;
  uint64_t zeroRunLine_ = 0;
  uint64_t zeroRunOffset_ = 0;
  uint64_t zeroRunLength_ = 0;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_RECORDRESCUE_H
