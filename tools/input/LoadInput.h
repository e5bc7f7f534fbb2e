// The lines of load's input, each handed out in writable memory so that it
// can be decoded where it lies. A line that fits the read buffer is handed
// out there. A longer one gets a string of its own of its exact length, which
// the caller may take over and pass on to the library's writer: a long record
// is then held once, not in a buffer that grows by doubling and again in the
// strings that the writer takes. Its length is found first, so the line is
// read twice: from the input again where that can be read at an offset (a
// regular file), and otherwise from a temporary file (TemporaryFile.h) that
// it is copied into on the first reading.
#ifndef TQINDEX_TOOLS_LOADINPUT_H
#define TQINDEX_TOOLS_LOADINPUT_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "input/BufferedInput.h"

namespace tqcli {

class TemporaryFile;

struct InputLine {
  uint64_t number = 0;  // from 1
  // The line's bytes, LF included, valid until the next Next(); none for a
  // line too long to hold or one without a LF at the end of the input that
  // does not fit the buffer, which load refuses by their flags alone.
  char* bytes = nullptr;
  size_t length = 0;
  bool endsWithLineFeed = false;
  bool tooLong = false;  // longer than the longest line the library reads
  // The string whose bytes `bytes` are, for a line that did not fit the
  // buffer: the caller may move it out. Null otherwise.
  std::string* own = nullptr;
};

class LoadInput {
 public:
  // Reads `descriptor` (not taken over) from its position on; `name` for
  // messages. With `copyPipe`, input that cannot be read at an offset is
  // copied whole into a temporary file, for a second reading.
  LoadInput(int descriptor, std::string name, bool copyPipe);
  ~LoadInput();
  LoadInput(const LoadInput&) = delete;
  LoadInput& operator=(const LoadInput&) = delete;

  // The next line; false at the end. Throws ToolError when a read fails.
  bool Next(InputLine* line);
  uint64_t bytesRead() const { return in_.bytesRead(); }

  // The input again, from where this reading began, positioned there: the
  // input itself, or its copy, which the returned file (null for the input
  // itself) holds. Only once the input has been read to its end.
  std::unique_ptr<TemporaryFile> Rewind(int* descriptor);

 private:
  void Hand(char* bytes, size_t length, bool endsWithLineFeed, InputLine* line);
  bool LongLine(InputLine* line);
  uint64_t ReadThrough(bool* endsWithLineFeed);
  void KeepAside(const char* bytes, size_t length);
  void ReadBack(uint64_t offset, size_t length);

  BufferedInput in_;
  uint64_t number_ = 0;
  // Where reading started, when the input can be read at an offset.
  std::optional<off_t> start_;
  // With copyPipe, the whole input; otherwise the long line read last.
  std::unique_ptr<TemporaryFile> copy_;
  std::unique_ptr<TemporaryFile> aside_;
  uint64_t keptAside_ = 0;
  std::string own_;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_LOADINPUT_H
