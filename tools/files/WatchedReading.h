// What the library's readers pass over without a word, seen as they read.
//
// The readers take a line's text up to its first zero byte and read on,
// take a last line without a line feed as whole, and fail only once a line
// too long to hold has filled their buffer. So a block of zeros that
// begins inside a line can join a key to the value of a record further on,
// and a file cut inside its last value line yields a shortened value, both
// without a failure. WatchedReading stands between the library and the
// file: the library's stream reads through it, and it notes the first such
// place among the lines handed over. It also stops a line too long for the
// readers before they hold it: read from a file at an offset, a line's line
// feed is looked for ahead, and a line without one within the readers'
// limit is not handed over at all; from a pipe, whose bytes cannot be read
// twice, the read fails once the line passes the limit.
//
// A line that begins with a zero byte ends reading for every reader: from
// there on the bytes pass through unjudged.
#ifndef TQINDEX_TOOLS_WATCHEDREADING_H
#define TQINDEX_TOOLS_WATCHEDREADING_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tqcli {

struct MisreadLine {
  enum Kind {
    kZeroInLine,       // a zero byte after the line's first byte
    kNoLineFeedAtEnd,  // the last line ends without one
    kTooLong,          // longer than the readers can hold
  };
  Kind kind;
  uint64_t offset;      // where the line begins
  uint64_t zeroOffset;  // of its first zero byte, for kZeroInLine
};

// "reading met ... at offset N ... (run tqindex check)"
std::string Described(const MisreadLine& misread);

class WatchedReading {
 public:
  WatchedReading() = default;
  ~WatchedReading();
  WatchedReading(const WatchedReading&) = delete;
  WatchedReading& operator=(const WatchedReading&) = delete;

  // Puts a stream that reads through this object in the place of `*stream`,
  // a stream opened for reading that has read nothing yet. False, with
  // errno, when that fails.
  bool Take(FILE** stream);
  // Closes the stream that Take put there and puts the old one back, for
  // its owner to close: the library frees the buffer that it gave it.
  void GiveBack(FILE** stream);

  // The descriptor that the stream reads.
  int descriptor() const { return descriptor_; }
  // The first line handed over that the readers misread, when it begins
  // before `offset` (the stream's position: what the readers took).
  std::optional<MisreadLine> MisreadBefore(uint64_t offset) const;
  // The line too long to hold that stopped reading, once it did.
  std::optional<MisreadLine> TooLong() const;
  // Where the first line that begins with a zero byte begins, once one
  // was handed over.
  std::optional<uint64_t> EndOfReading() const { return endOfReading_; }
  // How many reads have handed bytes over: each fills the stream's read
  // area anew.
  uint64_t Fills() const { return fills_; }

 private:
  static ssize_t ReadThrough(void* cookie, char* buffer, size_t size);
  static int SeekThrough(void* cookie, off64_t* offset, int whence);
  static int CloseThrough(void* cookie);

  ssize_t Read(char* buffer, size_t size);
  size_t Judge(const char* bytes, size_t count);
  void JudgeZero(const char* bytes, size_t at, uint64_t lineOffset);
  bool FitsTheReaders(uint64_t lineOffset, uint64_t scannedTo);
  void Note(MisreadLine::Kind kind, uint64_t offset, uint64_t zeroOffset = 0);

  FILE* inner_ = nullptr;  // the stream taken over
  int descriptor_ = -1;
  bool seekable_ = false;
  std::unique_ptr<char[]> buffer_;  // our stream's
  std::unique_ptr<char[]> ahead_;   // for looking ahead, once needed

  uint64_t position_ = 0;               // of the next byte read, from the file's start
  bool inLine_ = false;                 // the last byte handed over was no line feed
  uint64_t lineOffset_ = 0;             // of the line it belongs to
  uint64_t fitsUntil_ = 0;              // a line feed found ahead lies before this offset
  bool judging_ = true;                 // no line that ends reading has come yet
  bool stopped_ = false;                // at a line too long: nothing more is handed over
  std::optional<MisreadLine> misread_;  // the first
  std::optional<MisreadLine> tooLong_;
  std::optional<uint64_t> endOfReading_;
  uint64_t fills_ = 0;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_WATCHEDREADING_H
