// Output of a long key or value in pieces: its escaped form is made and
// handed on a piece at a time, so that it is never held whole beside the
// bytes it is made from.
#ifndef TQINDEX_TOOLS_TEXTPIECES_H
#define TQINDEX_TOOLS_TEXTPIECES_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tqcli {

// Bytes of a key or value escaped at once.
constexpr size_t kTextPiece = size_t{1} << 20;

// Where output goes while it is made: Pass is called with the text made so
// far after each piece of a long key or value and after each record, and
// may write it out and clear it.
class TextDrain {
 public:
  virtual ~TextDrain() = default;
  virtual void Pass(std::string* text) = 0;
};

// Where to end the first piece of `bytes` so that it holds at most
// `wanted` of them and ends between two characters (or parts that are no
// UTF-8), so that the pieces are escaped as the whole would be; all of them
// when there are no more than `wanted`.
size_t PieceEnd(std::string_view bytes, size_t wanted);

// Calls `piece` with `bytes` in pieces of at most kTextPiece (one piece,
// maybe empty, for a short text), and `drain` after each but the last;
// without a drain, `bytes` is one piece.
template <typename Piece>
void ForEachPiece(std::string_view bytes, TextDrain* drain, std::string* out, Piece piece) {
  if (drain == nullptr || bytes.size() <= kTextPiece) return piece(bytes);
  for (;;) {
    const size_t end = PieceEnd(bytes, kTextPiece);
    piece(bytes.substr(0, end));
    bytes.remove_prefix(end);
    if (bytes.empty()) return;
    drain->Pass(out);
  }
}

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_TEXTPIECES_H
