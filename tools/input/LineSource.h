// The raw lines of a file, read with large reads: each ends after its LF,
// and a last line may have none. For the subcommands that must see what the
// library's readers pass over or cannot reach.
#ifndef TQINDEX_TOOLS_LINESOURCE_H
#define TQINDEX_TOOLS_LINESOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "files/RecordRules.h"
#include "input/BufferedInput.h"

namespace tqcli {

struct RawLine {
  uint64_t number = 0;  // from 1
  uint64_t offset = 0;  // of its first byte in the file
  uint64_t length = 0;  // its bytes, LF included
  // The line's bytes, LF included; for a line that is not held only its
  // first bytes. Valid until the next Next().
  std::string_view bytes;
  bool endsWithLineFeed = false;
  bool tooLong = false;  // longer than the longest line that may be held
  // False for a line read through (see PassOverLongLines): `bytes` are its
  // first bytes only, and the fields below tell what the rest held.
  bool held = true;
  uint64_t firstZero = UINT64_MAX;  // index of its first zero byte; none: max
  bool textEmpty = false;           // only CR and LF bytes before any zero byte
  // The byte after its last zero byte, which begins the line's last piece
  // between zero bytes; '\0' when no byte follows it or it has none.
  char afterLastZero = '\0';
};

// Told of each line that is read through without being held, as its bytes
// stream past.
class LongLineWatcher {
 public:
  virtual ~LongLineWatcher() = default;
  // Line `number` at `offset` begins with `first`; false: it is of no
  // interest, and Take and End are not called for it.
  virtual bool Begin(uint64_t number, uint64_t offset, char first) = 0;
  // The line's bytes in order, its LF included.
  virtual void Take(std::string_view bytes) = 0;
  virtual void End() = 0;
  // A watcher that keeps the bytes is not shown a line too long to hold:
  // where the input can be read at an offset, a read ahead tells that first,
  // and gives the line's length before Begin.
  virtual bool KeepsBytes() const { return false; }
  virtual void LengthAhead(uint64_t /*length*/) {}
};

class LineSource {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 20;

  // Reads `descriptor` (not taken over) from its position on; `name` for
  // messages. Lines longer than `longestLine` are not held; a buffer of
  // `bufferBytes` holds the others, and grows for a longer one.
  LineSource(int descriptor, std::string name, uint64_t longestLine = kLongestReadableLine,
             size_t bufferBytes = kBufferBytes);

  // The next line; false at the end. Throws ToolError when a read fails.
  bool Next(RawLine* line);
  // Up to `most` lines at once, all valid until the next call; 0 at the end.
  size_t NextLines(RawLine* lines, size_t most);
  uint64_t bytesRead() const { return in_.bytesRead(); }
  // While on, the buffer never grows: a line longer than it is read through
  // without being held, and `watcher`, when given, sees its bytes.
  void PassOverLongLines(bool on, LongLineWatcher* watcher = nullptr) {
    passOverLongLines_ = on;
    watcher_ = watcher;
  }

 private:
  // The next line when it lies whole in the buffer.
  bool NextBuffered(RawLine* line);
  void Grow();
  bool LineFitsAhead();
  bool ReadThroughLongLine(RawLine* line);
  bool ReadThroughLine(RawLine* line, bool noteText);
  void NoteText(const char* start, size_t size, uint64_t lineOffset, RawLine* line);
  void Emit(char* bytes, size_t length, bool endsWithLineFeed, RawLine* line);

  BufferedInput in_;
  uint64_t longestLine_;
  // Where reading began in the file, for reads ahead; -1 when the input
  // cannot be read at an offset.
  int64_t start_;
  uint64_t number_ = 0;
  bool passOverLongLines_ = false;
  LongLineWatcher* watcher_ = nullptr;
  // The length that a read ahead found for the line that fills the buffer,
  // so that the buffer grows to it at once; 0 when not known.
  uint64_t lengthAhead_ = 0;
  // The last zero byte noted was the last byte of its stretch, so that the
  // byte after it comes with the next.
  bool lastZeroEndedPiece_ = false;
  std::string longLinePrefix_;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_LINESOURCE_H
