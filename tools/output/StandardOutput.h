// Standard output for the subcommands: a buffered stream over descriptor 1
// that reports a failed write with the system's reason, and ends the program
// the way a shell expects when the reader of a pipe has gone.
#ifndef TQINDEX_TOOLS_STANDARDOUTPUT_H
#define TQINDEX_TOOLS_STANDARDOUTPUT_H

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "output/TextPieces.h"

namespace tqcli {

class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor);
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int_type overflow(int_type byte) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  // Writes every byte or throws ToolError; a closed pipe ends the program.
  void WriteAll(const char* bytes, size_t count) const;
  void Drain();

  int descriptor_;
  std::vector<char> buffer_;
};

// The subcommands' standard output. A failed write throws ToolError out of
// the writing call (the stream's exceptions include badbit), so a command
// stops at its first lost line instead of running on into a dead stream.
class StandardOutput {
 public:
  StandardOutput();
  std::ostream& stream() { return stream_; }
  // Writes out what is buffered; throws ToolError when that fails. Does
  // nothing after a failure.
  void Flush();

 private:
  DescriptorBuffer buffer_;
  std::ostream stream_;
};

// Writes the text made so far to a stream once it holds 64 KiB or more, so
// that output goes in large pieces rather than a stream call a record, and
// a long key or value goes out as it is escaped.
class PieceWriter final : public TextDrain {
 public:
  explicit PieceWriter(std::ostream& out) : out_(out) {}
  void Pass(std::string* text) override {
    if (text->size() >= kPieceBytes) WriteOut(text);
  }
  // Writes out all of `text`.
  void WriteOut(std::string* text);

 private:
  // As much as standard output's buffer holds: a piece goes past it, to
  // the system.
  static constexpr size_t kPieceBytes = size_t{64} * 1024;

  std::ostream& out_;
};

// Ends the program as a write to a pipe without reader does by default:
// killed by SIGPIPE, whatever the disposition that the program inherited.
[[noreturn]] void EndForBrokenPipe();

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_STANDARDOUTPUT_H
