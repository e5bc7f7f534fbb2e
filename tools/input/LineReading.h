// What the library's readers make of one line, from its raw bytes: its text
// ends at its first zero byte, every CR and LF at the end of that text is
// removed, and its first byte tells a key line ("-") from a value line ("+")
// from any other. A line whose first byte is zero ends reading.
#ifndef TQINDEX_TOOLS_LINEREADING_H
#define TQINDEX_TOOLS_LINEREADING_H

#include <string_view>

namespace tqcli {

enum class LineKind { kKey, kValue, kNeither, kEndsReading };

struct LineReading {
  LineKind kind;
  // The key or the value: the text after its mark. For other lines the
  // whole text.
  std::string_view payload;
  // Index of the line's first zero byte; npos when it has none.
  size_t zeroAt;
};

// `bytes`: the line's bytes, its line end included.
LineReading ReadingOf(std::string_view bytes);

// The text of `bytes` (no zero byte among them) without the CR and LF bytes
// at its end.
std::string_view WithoutLineEnd(std::string_view bytes);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_LINEREADING_H
