// What the library takes from its platform beyond standard C++ and POSIX,
// each feature decided once, here, and offered as plain functions; the rest
// of the library tests no platform itself.
//
// - glibc: the unlocked stdio calls, the large-file calls, memrchr, the get
//   and put areas of its FILE (the fields that its own getc_unlocked and
//   putc_unlocked expand to), its error flag, the buffer calls of
//   <stdio_ext.h>, and setvbuf on a stream that has been read.
// - SSE2: a mask of 64 bytes compared at once; the LF, CR and zero bytes
//   among 16.
// - The byte order, for the helpers that judge eight bytes in one word.
//
// TQINDEX_PORTABLE takes every fallback, as a C library or processor without
// these would: the standard stdio calls, no access to a FILE's internals, a
// byte at a time. See README.md in this folder.
#ifndef TQINDEX_PORT_PORT_H
#define TQINDEX_PORT_PORT_H

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "port/ErrnoKeeper.h"

// The system library's headers above define __GLIBC__ where it is glibc.

#if !defined(TQINDEX_PORTABLE) && defined(__GLIBC__)
#define TQINDEX_PORT_GLIBC 1
#include <stdio_ext.h>
#endif

#if !defined(TQINDEX_PORTABLE) && defined(__SSE2__)
#define TQINDEX_PORT_SSE2 1
#include <emmintrin.h>
#endif

namespace tqindex {
namespace port {

// Whether the first byte in memory of a word is its most significant; the
// word-at-a-time helpers find the first marked byte from that end.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndian = true;
#else
constexpr bool kBigEndian = false;
#endif

#if defined(TQINDEX_PORT_GLIBC)

// The stream calls. The library's streams are each used by one thread at a
// time, so the calls need not take the stream's lock.
// Opens with close-on-exec ("e"), so that no program the host starts
// inherits the descriptor, or with it the appenders' lock.
inline FILE* OpenFile(const char* path, const char* mode) {
  char closeOnExec[8];
  const size_t length = std::strlen(mode);
  if (length + 2 > sizeof closeOnExec) {
    errno = EINVAL;
    return nullptr;
  }
  std::memcpy(closeOnExec, mode, length);
  closeOnExec[length] = 'e';
  closeOnExec[length + 1] = '\0';
  return fopen64(path, closeOnExec);
}
inline int SeekFile(FILE* stream, int64_t offset, int whence) {
  return fseeko64(stream, offset, whence);
}
inline int64_t TellFile(FILE* stream) { return ftello64(stream); }
inline char* ReadUpToLineFeed(char* into, int size, FILE* stream) {
  return fgets_unlocked(into, size, stream);
}
inline size_t WriteBytes(const void* bytes, size_t count, FILE* stream) {
  return fwrite_unlocked(bytes, 1, count, stream);
}
inline int WriteByte(char byte, FILE* stream) {
  return fputc_unlocked(static_cast<unsigned char>(byte), stream);
}
inline int ReadByte(FILE* stream) { return getc_unlocked(stream); }
inline bool HasError(FILE* stream) { return ferror_unlocked(stream) != 0; }
inline bool AtEnd(FILE* stream) { return feof_unlocked(stream) != 0; }

// The last `byte` among the `count` bytes at `bytes`, or null.
inline const char* FindLastByte(const char* bytes, char byte, size_t count) {
  return static_cast<const char*>(memrchr(bytes, byte, count));
}

// The unread bytes of the stream's read buffer, [*begin, *end); false when
// there are none or the stream cannot tell.
inline bool ReadArea(FILE* stream, char** begin, const char** end) {
  *begin = stream->_IO_read_ptr;
  *end = stream->_IO_read_end;
  return *begin != nullptr && *end > *begin;
}
// Moves the stream's read position within its read area to `at`.
inline void SetReadPosition(FILE* stream, const char* at) {
  stream->_IO_read_ptr = const_cast<char*>(at);
}

// The room left in the stream's write buffer, [*begin, *end); false when
// there is none or the stream cannot tell.
inline bool WriteArea(FILE* stream, char** begin, const char** end) {
  *begin = stream->_IO_write_ptr;
  *end = stream->_IO_write_end;
  return *begin != nullptr && *end > *begin;
}
// Counts the bytes stored in the write area up to `at` as written.
inline void SetWritePosition(FILE* stream, char* at) { stream->_IO_write_ptr = at; }
// Whether WriteArea can tell the room in a stream's write buffer.
constexpr bool kWriteAreaKnown = true;
// Gives a stream that has not written since it was opened or positioned
// its write area, as its first putc would, without writing a byte. False
// when the stream fails.
inline bool SetUpWriteArea(FILE* stream) { return __overflow(stream, EOF) != EOF; }
inline int Flush(FILE* stream) { return fflush_unlocked(stream); }
// Sets the stream's error indicator, as a failed write of its own does.
// False where it cannot.
inline bool SetError(FILE* stream) {
  stream->_flags |= _IO_ERR_SEEN;
  return true;
}
// Bytes stored in the stream's write buffer that it has not passed on yet.
inline size_t PendingBytes(FILE* stream) { return __fpending(stream); }
// Drops those bytes, so that neither a close nor a seek passes them on.
// (It drops bytes read ahead too, but a stream that holds bytes to write
// holds none read ahead.)
inline void DiscardPending(FILE* stream) { __fpurge(stream); }
// Where those bytes start: they are [PendingStart, PendingStart + PendingBytes).
inline const char* PendingStart(FILE* stream) { return stream->_IO_write_base; }

namespace detail {

// glibc's mark on a stream whose buffer holds bytes to write rather than
// bytes read (_IO_CURRENTLY_PUTTING); no public header defines it.
constexpr int kGlibcPutting = 0x0800;

}  // namespace detail

// After the bytes pending in the stream's buffer went to its descriptor
// past the stream: drops them and makes the whole buffer the write area,
// as glibc's own write of the buffer leaves it. A seek leaves a write area
// only from the sought offset up to the next multiple of the buffer's
// size, and glibc widens it again only by writing bytes from it. These are
// the areas' fields that its getc_unlocked and putc_unlocked use, the
// buffer's bounds beside them, and the mark of a writing stream.
inline void EmptyWriteBuffer(FILE* stream) {
  __fpurge(stream);
  char* base = stream->_IO_buf_base;
  if (base == nullptr) return;
  stream->_IO_read_base = stream->_IO_read_ptr = stream->_IO_read_end = base;
  stream->_IO_write_base = stream->_IO_write_ptr = base;
  stream->_IO_write_end = stream->_IO_buf_end;
  stream->_flags |= detail::kGlibcPutting;
}

// Whether a stream that has been read from may still be switched to no
// buffer at all, giving back the buffer that it was lent.
constexpr bool kUnbufferAfterReading = true;
inline bool Unbuffer(FILE* stream) { return std::setvbuf(stream, nullptr, _IONBF, 0) == 0; }

#else

// Close-on-exec is set right after the open: a C library without the "e"
// mode leaves a moment in which another thread's exec inherits it.
inline FILE* OpenFile(const char* path, const char* mode) {
  FILE* stream = std::fopen(path, mode);
  if (stream != nullptr) {
    const ErrnoKeeper keepErrno;
    const int flags = fcntl(fileno(stream), F_GETFD);
    if (flags >= 0) fcntl(fileno(stream), F_SETFD, flags | FD_CLOEXEC);
  }
  return stream;
}
inline int SeekFile(FILE* stream, int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence);
}
inline int64_t TellFile(FILE* stream) { return ftello(stream); }
inline char* ReadUpToLineFeed(char* into, int size, FILE* stream) {
  return std::fgets(into, size, stream);
}
inline size_t WriteBytes(const void* bytes, size_t count, FILE* stream) {
  return std::fwrite(bytes, 1, count, stream);
}
inline int WriteByte(char byte, FILE* stream) {
  return std::fputc(static_cast<unsigned char>(byte), stream);
}
inline int ReadByte(FILE* stream) { return std::getc(stream); }
inline bool HasError(FILE* stream) { return std::ferror(stream) != 0; }
inline bool AtEnd(FILE* stream) { return std::feof(stream) != 0; }

inline const char* FindLastByte(const char* bytes, char byte, size_t count) {
  while (count > 0) {
    if (bytes[--count] == byte) return bytes + count;
  }
  return nullptr;
}

// A FILE's buffer is out of reach: callers read and write through the calls.
inline bool ReadArea(FILE*, char**, const char**) { return false; }
inline void SetReadPosition(FILE*, const char*) {}
inline bool WriteArea(FILE*, char**, const char**) { return false; }
inline void SetWritePosition(FILE*, char*) {}
constexpr bool kWriteAreaKnown = false;
inline bool SetUpWriteArea(FILE*) { return true; }
inline int Flush(FILE* stream) { return std::fflush(stream); }
inline bool SetError(FILE*) { return false; }
// Without the write area the stream's own buffer holds no appended record:
// the writer keeps those in a block of its own (RecordBuffer) until it hands
// them to the kernel, so an appending stream holds none here.
inline size_t PendingBytes(FILE*) { return 0; }
inline void DiscardPending(FILE*) {}
inline const char* PendingStart(FILE*) { return nullptr; }
inline void EmptyWriteBuffer(FILE*) {}

// POSIX allows setvbuf only before the first operation on the stream.
constexpr bool kUnbufferAfterReading = false;
inline bool Unbuffer(FILE*) { return false; }

#endif

// From now on the stream asks the kernel for its position rather than
// counting the bytes it passes on: bytes went to its descriptor past it, or
// the descriptor appends after what others write. A flush does it: glibc's
// drops the stream's count on every flush, and a C library that keeps no
// count has none to drop. Call it only while the stream holds nothing to
// write, so that the flush writes nothing; errno stays as it was.
inline void ForgetOffset(FILE* stream) {
  const ErrnoKeeper keepErrno;
  Flush(stream);
}

// Bytes judged at once by BytesAtMost, AnyByteAtMost, BytesEqual and MarkWindow.
constexpr size_t kByteWindow = 64;

// The masks of one window, read once: the bytes at most `limit`, as
// BytesAtMost gives them, and those equal to a value, as BytesEqual does.
struct WindowMarks {
  uint64_t atMost = 0;
  uint64_t equal = 0;
};

// Bytes judged at once by LineFeedOrZeroBits and LineBreakOrZeroBits.
constexpr size_t kByteGroup = 16;

#if defined(TQINDEX_PORT_SSE2)

// Whether BytesAtMost takes a few vector instructions; where it does not,
// callers that use it for speed take their other way.
constexpr bool kFastByteWindow = true;

namespace detail {

// Group `i` of the sixteen bytes of the window at `bytes`.
inline __m128i WindowGroup(const char* bytes, size_t i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
}

// The bytes of `group` at most `top`'s, as unsigned bytes.
inline __m128i AtMost(__m128i group, __m128i top) {
  return _mm_cmpeq_epi8(_mm_min_epu8(group, top), group);
}

// The bits of the bytes found in group `i`, at their place in the window.
inline uint64_t WindowBits(__m128i found, size_t i) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(found))) << (16 * i);
}

}  // namespace detail

// Bit i set for each of the kByteWindow bytes from `bytes` that is at most
// `limit`, as unsigned bytes, sixteen at a time.
inline uint64_t BytesAtMost(const char* bytes, unsigned char limit) {
  const __m128i top = _mm_set1_epi8(static_cast<char>(limit));
  uint64_t bits = 0;
  for (size_t i = 0; i < kByteWindow / 16; ++i)
    bits |= detail::WindowBits(detail::AtMost(detail::WindowGroup(bytes, i), top), i);
  return bits;
}

// Whether any of the kByteWindow bytes from `bytes` is at most `limit`: the
// test of BytesAtMost with one mask for the whole window.
inline bool AnyByteAtMost(const char* bytes, unsigned char limit) {
  const __m128i top = _mm_set1_epi8(static_cast<char>(limit));
  __m128i low = _mm_setzero_si128();
  for (size_t i = 0; i < kByteWindow / 16; ++i)
    low = _mm_or_si128(low, detail::AtMost(detail::WindowGroup(bytes, i), top));
  return _mm_movemask_epi8(low) != 0;
}

// Bit i set for each of the kByteWindow bytes from `bytes` equal to
// `value`, sixteen at a time.
inline uint64_t BytesEqual(const char* bytes, char value) {
  const __m128i wanted = _mm_set1_epi8(value);
  uint64_t bits = 0;
  for (size_t i = 0; i < kByteWindow / 16; ++i)
    bits |= detail::WindowBits(_mm_cmpeq_epi8(detail::WindowGroup(bytes, i), wanted), i);
  return bits;
}

inline WindowMarks MarkWindow(const char* bytes, unsigned char limit, char value) {
  const __m128i top = _mm_set1_epi8(static_cast<char>(limit));
  const __m128i wanted = _mm_set1_epi8(value);
  WindowMarks marks;
  for (size_t i = 0; i < kByteWindow / 16; ++i) {
    const __m128i group = detail::WindowGroup(bytes, i);
    marks.atMost |= detail::WindowBits(detail::AtMost(group, top), i);
    marks.equal |= detail::WindowBits(_mm_cmpeq_epi8(group, wanted), i);
  }
  return marks;
}

// Whether LineFeedOrZeroBits and LineBreakOrZeroBits take a few vector instructions; where they do
// not, callers search eight bytes at a time in a word instead.
constexpr bool kFastByteGroup = true;

// kByteGroup bytes held in a register: loaded once, they can be tested in
// several ways.
using ByteGroup = __m128i;

inline __attribute__((always_inline)) ByteGroup LoadGroup(const char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The LF bytes of `group` marked.
inline __attribute__((always_inline)) ByteGroup MarkLineFeeds(ByteGroup group) {
  return _mm_cmpeq_epi8(group, _mm_set1_epi8('\n'));
}

// The zero bytes of `group` marked.
inline __attribute__((always_inline)) ByteGroup MarkZeros(ByteGroup group) {
  return _mm_cmpeq_epi8(group, _mm_setzero_si128());
}

// Byte by byte, the lower of the two groups' bytes, as unsigned bytes: a
// zero byte in either group is one in the result.
inline __attribute__((always_inline)) ByteGroup LowerBytes(ByteGroup a, ByteGroup b) {
  return _mm_min_epu8(a, b);
}

// The bytes marked in either group of marks.
inline __attribute__((always_inline)) ByteGroup EitherMarked(ByteGroup a, ByteGroup b) {
  return _mm_or_si128(a, b);
}

// Bit i set for each byte i marked in `marks`.
inline __attribute__((always_inline)) unsigned MarkedBits(ByteGroup marks) {
  return static_cast<unsigned>(_mm_movemask_epi8(marks));
}

// The same for CR, LF and zero.
inline __attribute__((always_inline)) unsigned LineBreakOrZeroBits(const char* bytes) {
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(group, _mm_set1_epi8('\n')),
                                                  _mm_cmpeq_epi8(group, _mm_set1_epi8('\r'))),
                                     _mm_cmpeq_epi8(group, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}

// The bytes of `group` at most `limit`, as unsigned bytes, marked.
inline __attribute__((always_inline)) ByteGroup MarkBytesAtMost(ByteGroup group,
                                                                unsigned char limit) {
  return detail::AtMost(group, _mm_set1_epi8(static_cast<char>(limit)));
}

// The bytes of `group` equal to `value` marked.
inline __attribute__((always_inline)) ByteGroup MarkBytesEqual(ByteGroup group, char value) {
  return _mm_cmpeq_epi8(group, _mm_set1_epi8(value));
}

#else

constexpr bool kFastByteWindow = false;

inline uint64_t BytesAtMost(const char* bytes, unsigned char limit) {
  uint64_t bits = 0;
  for (size_t i = 0; i < kByteWindow; ++i) {
    if (static_cast<unsigned char>(bytes[i]) <= limit) bits |= uint64_t{1} << i;
  }
  return bits;
}

inline bool AnyByteAtMost(const char* bytes, unsigned char limit) {
  return BytesAtMost(bytes, limit) != 0;
}

inline uint64_t BytesEqual(const char* bytes, char value) {
  uint64_t bits = 0;
  for (size_t i = 0; i < kByteWindow; ++i) {
    if (bytes[i] == value) bits |= uint64_t{1} << i;
  }
  return bits;
}

inline WindowMarks MarkWindow(const char* bytes, unsigned char limit, char value) {
  WindowMarks marks;
  marks.atMost = BytesAtMost(bytes, limit);
  marks.equal = BytesEqual(bytes, value);
  return marks;
}

constexpr bool kFastByteGroup = false;

struct ByteGroup {
  char bytes[kByteGroup];
};

inline ByteGroup LoadGroup(const char* bytes) {
  ByteGroup group;
  std::memcpy(group.bytes, bytes, kByteGroup);
  return group;
}

inline ByteGroup MarkLineFeeds(ByteGroup group) {
  for (char& byte : group.bytes) byte = byte == '\n' ? '\xff' : '\0';
  return group;
}

inline ByteGroup MarkZeros(ByteGroup group) {
  for (char& byte : group.bytes) byte = byte == '\0' ? '\xff' : '\0';
  return group;
}

inline ByteGroup LowerBytes(ByteGroup a, const ByteGroup& b) {
  for (size_t i = 0; i < kByteGroup; ++i) {
    if (static_cast<unsigned char>(b.bytes[i]) < static_cast<unsigned char>(a.bytes[i]))
      a.bytes[i] = b.bytes[i];
  }
  return a;
}

inline ByteGroup EitherMarked(ByteGroup a, const ByteGroup& b) {
  for (size_t i = 0; i < kByteGroup; ++i) a.bytes[i] = static_cast<char>(a.bytes[i] | b.bytes[i]);
  return a;
}

inline unsigned MarkedBits(const ByteGroup& marks) {
  unsigned bits = 0;
  for (size_t i = 0; i < kByteGroup; ++i) {
    if (marks.bytes[i] != 0) bits |= 1u << i;
  }
  return bits;
}
inline unsigned LineBreakOrZeroBits(const char* bytes) {
  unsigned bits = 0;
  for (size_t i = 0; i < kByteGroup; ++i) {
    if (bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\0') bits |= 1u << i;
  }
  return bits;
}

inline ByteGroup MarkBytesAtMost(ByteGroup group, unsigned char limit) {
  for (char& byte : group.bytes) byte = static_cast<unsigned char>(byte) <= limit ? '\xff' : '\0';
  return group;
}

inline ByteGroup MarkBytesEqual(ByteGroup group, char value) {
  for (char& byte : group.bytes) byte = byte == value ? '\xff' : '\0';
  return group;
}

#endif

// The LF and zero bytes of `group` marked: all ones, the others zero.
inline __attribute__((always_inline)) ByteGroup MarkLineFeedsAndZeros(ByteGroup group) {
  return EitherMarked(MarkLineFeeds(group), MarkZeros(group));
}

// Bit i set for each of the kByteGroup bytes from `bytes` that is LF or zero.
inline __attribute__((always_inline)) unsigned LineFeedOrZeroBits(const char* bytes) {
  return MarkedBits(MarkLineFeedsAndZeros(LoadGroup(bytes)));
}

// A reading stream over the caller's functions that names `descriptor` as
// its file (fileno), so that code which asks a stream how large its file is
// learns the size of the file the functions read. glibc's fopencookie, whose
// streams have a descriptor field of their own; this is no library fallback
// (the library never makes one), so it stands in every build of glibc.
// Null, with errno set, where no such stream can be made.
#if defined(__GLIBC__)
inline FILE* OpenReadingThrough(void* cookie, cookie_io_functions_t functions, int descriptor) {
  FILE* stream = fopencookie(cookie, "r", functions);
  if (stream != nullptr) stream->_fileno = descriptor;
  return stream;
}
#endif

}  // namespace port
}  // namespace tqindex

#endif  // TQINDEX_PORT_PORT_H
