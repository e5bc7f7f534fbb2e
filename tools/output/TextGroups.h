// Sixteen bytes of text judged at once, for the writers of plain and JSON
// output and the reader of JSON: which of them end a run of bytes that
// stand as they are. Built on the platform layer's byte groups; where those
// are no vector (kFastByteGroup false), callers take their byte loops.
#ifndef TQINDEX_TOOLS_TEXTGROUPS_H
#define TQINDEX_TOOLS_TEXTGROUPS_H

#include "port/Port.h"

namespace tqcli {

using tqindex::port::kByteGroup;
using tqindex::port::kFastByteGroup;

namespace text_groups {

using tqindex::port::ByteGroup;

// Bit i set for each byte of `group` above `limit`.
inline unsigned BitsAbove(ByteGroup group, unsigned char limit) {
  constexpr unsigned kAllBits = (1U << kByteGroup) - 1;
  return ~tqindex::port::MarkedBits(tqindex::port::MarkBytesAtMost(group, limit)) & kAllBits;
}

// Bit i set for each byte of `group` below 0x20, '\\' or `quote`.
inline unsigned ControlOrEscapeBits(ByteGroup group, char quote) {
  using tqindex::port::EitherMarked;
  using tqindex::port::MarkBytesEqual;
  return tqindex::port::MarkedBits(
      EitherMarked(tqindex::port::MarkBytesAtMost(group, 0x1F),
                   EitherMarked(MarkBytesEqual(group, '\\'), MarkBytesEqual(group, quote))));
}

}  // namespace text_groups

// Bit i set for each of the kByteGroup bytes from `bytes` that ends a run
// of a JSON string's text as it stands when read: '"', '\\' or one below
// 0x20; in `*high`, bit i set for each byte of 0x80 or above, which must be
// part of valid UTF-8.
inline unsigned JsonStopBits(const char* bytes, unsigned* high) {
  const text_groups::ByteGroup group = tqindex::port::LoadGroup(bytes);
  *high = text_groups::BitsAbove(group, 0x7F);
  return text_groups::ControlOrEscapeBits(group, '"');
}

// Bit i set for each of the kByteGroup bytes from `bytes` of 0x80 or above.
inline unsigned HighByteBits(const char* bytes) {
  return text_groups::BitsAbove(tqindex::port::LoadGroup(bytes), 0x7F);
}

// Bit i set for each of the kByteGroup bytes from `bytes` that plain output
// does not write as it stands: one below 0x20, '\\', DEL, or one of 0x80 or
// above, whose character is judged on its own.
inline unsigned PlainOutputStopBits(const char* bytes) {
  const text_groups::ByteGroup group = tqindex::port::LoadGroup(bytes);
  return text_groups::ControlOrEscapeBits(group, '\\') | text_groups::BitsAbove(group, 0x7E);
}

// The same for a JSON string: '"' too.
inline unsigned JsonOutputStopBits(const char* bytes) {
  const text_groups::ByteGroup group = tqindex::port::LoadGroup(bytes);
  return text_groups::ControlOrEscapeBits(group, '"') | text_groups::BitsAbove(group, 0x7E);
}

// The first byte from `at` on that `stopBits` marks, `size` when there is
// none, in a text of at least a group: a group at a time, the last one
// ending at the text's end, with its bytes before `at` left out.
template <typename StopBits>
size_t EndOfRunByGroups(const unsigned char* data, size_t at, size_t size, StopBits stopBits) {
  const char* bytes = reinterpret_cast<const char*>(data);
  for (; at + kByteGroup <= size; at += kByteGroup) {
    const unsigned stops = stopBits(bytes + at);
    if (stops != 0) return at + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (at == size) return at;
  const size_t last = size - kByteGroup;
  const unsigned stops = stopBits(bytes + last) & (~0U << (at - last));
  return stops != 0 ? last + static_cast<size_t>(__builtin_ctz(stops)) : size;
}

// Bit i set for each of the kByteGroup bytes from `bytes` that a line of
// plain dump output holds only where a field ends or an escape begins: TAB,
// '\\' or LF.
inline unsigned PlainInputStopBits(const char* bytes) {
  using tqindex::port::EitherMarked;
  using tqindex::port::MarkBytesEqual;
  const text_groups::ByteGroup group = tqindex::port::LoadGroup(bytes);
  return tqindex::port::MarkedBits(
      EitherMarked(tqindex::port::MarkLineFeeds(group),
                   EitherMarked(MarkBytesEqual(group, '\t'), MarkBytesEqual(group, '\\'))));
}

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_TEXTGROUPS_H
