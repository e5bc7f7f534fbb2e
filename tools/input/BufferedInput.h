// The one buffered line reader of the tool: large reads into one block,
// handed out a line at a time where the lines lie, and a line that does not
// fit the block read through in pieces. LineSource (check, recover) and
// LoadInput (load) are built on it and differ only in what they do with a
// line that does not fit.
#ifndef TQINDEX_TOOLS_BUFFEREDINPUT_H
#define TQINDEX_TOOLS_BUFFEREDINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tqcli {

class BufferedInput {
 public:
  // What TakeLine found at the start of the unread bytes.
  enum class Found {
    kLine,        // a whole line, its LF in the block
    kTooLong,     // a line whose LF is in the block, longer than asked for
    kNoLineFeed,  // no LF in the unread bytes
  };

  // Reads `descriptor` (not taken over) from its position on, `capacity`
  // bytes at a time at most; `name` for messages.
  BufferedInput(int descriptor, std::string name, size_t capacity);

  // The line at the start of the unread bytes, LF included, when its LF is
  // in the block and it is at most `longest` bytes long: taken, and valid
  // until the next Fill. The unread bytes known to hold no LF are not
  // searched again.
  Found TakeLine(uint64_t longest, char** bytes, size_t* length) {
    char* const start = block_.get() + begin_;
    const void* lineFeed = std::memchr(block_.get() + scanned_, '\n', end_ - scanned_);
    if (lineFeed == nullptr) {
      scanned_ = end_;
      return Found::kNoLineFeed;
    }
    const size_t found = static_cast<size_t>(static_cast<const char*>(lineFeed) + 1 - start);
    if (found > longest) return Found::kTooLong;
    *bytes = start;
    *length = found;
    Consume(found);
    return Found::kLine;
  }

  // From now on every byte read is also written to `descriptor` (not taken
  // over), which `name` names in messages.
  void CopyReadsTo(int descriptor, std::string name) {
    copyTo_ = descriptor;
    copyName_ = std::move(name);
  }

  // Moves the unread bytes to the block's start and reads more behind
  // them; a read of nothing marks the end of the input, and so does a read
  // that a request to stop broke off (Interruption). Throws ToolError when a
  // read fails. The block must not be full.
  void Fill();
  // Makes the block `capacity` bytes long, keeping the unread bytes; throws
  // ToolError, naming line `lineNumber`, when there is no memory for it.
  void Grow(size_t capacity, uint64_t lineNumber);

  // Hands the bytes of the line at the start of the unread bytes to
  // `take(const char*, size_t)` piece by piece, its LF included, reading on
  // as needed, and consumes them. Returns the line's length; `*endsWithLineFeed`
  // tells whether it ended with a LF or with the input.
  template <typename Take>
  uint64_t ReadThrough(Take&& take, bool* endsWithLineFeed) {
    uint64_t length = 0;
    for (;;) {
      const char* const from = block_.get() + begin_;
      const void* lineFeed = std::memchr(from, '\n', end_ - begin_);
      const size_t piece = lineFeed != nullptr
                               ? static_cast<size_t>(static_cast<const char*>(lineFeed) + 1 - from)
                               : end_ - begin_;
      take(from, piece);
      length += piece;
      Consume(piece);
      *endsWithLineFeed = lineFeed != nullptr;
      if (lineFeed != nullptr || atEnd_) return length;
      Fill();
    }
  }

  // Takes every unread byte: the last line, which has no LF.
  void TakeRest(char** bytes, size_t* length) {
    *bytes = block_.get() + begin_;
    *length = end_ - begin_;
    Consume(end_ - begin_);
  }

  char* unread() const { return block_.get() + begin_; }
  size_t unreadBytes() const { return end_ - begin_; }
  size_t capacity() const { return capacity_; }
  // The unread bytes fill the block: a line longer than it starts there.
  bool full() const { return end_ - begin_ == capacity_; }
  bool atEnd() const { return atEnd_; }
  // The bytes taken so far, from where reading began.
  uint64_t offset() const { return offset_; }
  // The bytes read from the descriptor so far.
  uint64_t bytesRead() const { return offset_ + (end_ - begin_); }
  const std::string& name() const { return name_; }
  int descriptor() const { return descriptor_; }

 private:
  void Consume(size_t bytes) {
    begin_ += bytes;
    if (scanned_ < begin_) scanned_ = begin_;
    offset_ += bytes;
  }

  void Copy(const char* bytes, size_t length);

  int descriptor_;
  std::string name_;
  int copyTo_ = -1;
  std::string copyName_;
  // malloc'd, so that a long line grows it with realloc, which can move
  // large blocks without copying them.
  std::unique_ptr<char, void (*)(void*)> block_;
  size_t capacity_;
  size_t begin_ = 0;    // first unread byte
  size_t scanned_ = 0;  // [begin_, scanned_) is known to hold no LF
  size_t end_ = 0;
  uint64_t offset_ = 0;  // of begin_, from where reading began
  bool atEnd_ = false;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_BUFFEREDINPUT_H
