#include "Limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DeleteIndexFileParserBase.h"
#include "RunSupport.h"
#include "TQIndexMetaDataFile.h"
#include "TqUnicode.h"

namespace tqbench {

namespace {

constexpr size_t kBlockBytes = kMiB;
// Room for the start of a line that a block cut, moved before the next block.
constexpr size_t kCarryBytes = 64 * 1024;

// The one block buffer of the limits, made before the clocks run: a fresh
// block of a MiB per run would be taken from the allocator, which first
// merges every small block freed before (the entries of the last parse).
// Bytes past a block that a reader of 64 bytes at a time may read.
constexpr size_t kScanSlack = 64;

std::vector<char>& BlockBuffer() {
  static std::vector<char> buffer(kCarryBytes + kBlockBytes + kScanSlack);
  return buffer;
}

// A file's lines, read in blocks of 1 MiB with read(2); each line is handed
// out where it lies, without its LF. A line that a block cuts is moved to the
// buffer's start and completed by the next read.
class BlockLines {
 public:
  explicit BlockLines(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY)), buffer_(BlockBuffer()) {
    Expect(fd_ >= 0, "cannot open " + path);
    at_ = end_ = buffer_.data();
  }
  ~BlockLines() { close(fd_); }
  BlockLines(const BlockLines&) = delete;
  BlockLines& operator=(const BlockLines&) = delete;

  // The next line; false at the end of the file.
  bool Next(const char** line, size_t* length) {
    for (;;) {
      const void* lineFeed = std::memchr(at_, '\n', static_cast<size_t>(end_ - at_));
      if (lineFeed != nullptr) {
        *line = at_;
        *length = static_cast<size_t>(static_cast<const char*>(lineFeed) - at_);
        at_ = static_cast<const char*>(lineFeed) + 1;
        return true;
      }
      if (!Refill()) break;
    }
    if (at_ == end_) return false;
    *line = at_;  // a last line without LF
    *length = static_cast<size_t>(end_ - at_);
    at_ = end_;
    return true;
  }

  // The lines of the next block that it holds whole, [*begin, *end), each
  // ending with its LF; the bytes after the last LF go before the next block.
  // False at the end of the file.
  bool NextWholeLines(const char** begin, const char** end) {
    for (;;) {
      if (!Refill()) return false;
      const void* last = memrchr(at_, '\n', static_cast<size_t>(end_ - at_));
      if (last == nullptr) continue;
      *begin = at_;
      *end = static_cast<const char*>(last) + 1;
      at_ = *end;
      return true;
    }
  }

 private:
  bool Refill() {
    const size_t cut = static_cast<size_t>(end_ - at_);
    Expect(cut <= kCarryBytes, "a line longer than the carry room");
    std::memmove(buffer_.data(), at_, cut);
    const ssize_t got = read(fd_, buffer_.data() + cut, kBlockBytes);
    Expect(got >= 0, "read failed");
    at_ = buffer_.data();
    end_ = buffer_.data() + cut + got;
    return got > 0;
  }

  int fd_;
  std::vector<char>& buffer_;
  const char* at_;
  const char* end_;
};

// The cheapest assignment of a line's bytes to a caller's string: the
// lengths of keys and values mostly stay from one record to the next, so
// only the bytes are copied.
void Assign(std::string& to, const char* bytes, size_t length) {
  if (to.size() != length) to.resize(length);
  std::memcpy(&to[0], bytes, length);
}

// Length without the CR bytes at the end (the LF is already off).
size_t WithoutCarriageReturns(const char* line, size_t length) {
  while (length > 0 && line[length - 1] == '\r') --length;
  return length;
}

// Bytes written with one write(2) per MiB gathered.
class BlockWriter {
 public:
  explicit BlockWriter(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), buffer_(BlockBuffer()) {
    Expect(fd_ >= 0, "cannot create " + path);
  }
  ~BlockWriter() {
    if (fd_ >= 0) close(fd_);
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Room for at most `bytes` (up to kCarryBytes) more; CommitTo ends it.
  char* Room(size_t bytes) {
    if (used_ + bytes > kBlockBytes) Flush();
    return buffer_.data() + used_;
  }
  void CommitTo(const char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }

  void Close() {
    Flush();
    Expect(close(fd_) == 0, "close failed");
    fd_ = -1;
  }

 private:
  void Flush() {
    Expect(write(fd_, buffer_.data(), used_) == static_cast<ssize_t>(used_), "write failed");
    used_ = 0;
  }

  int fd_;
  std::vector<char>& buffer_;
  size_t used_ = 0;
};

char* Put(char* at, const char* bytes, size_t length) {
  std::memcpy(at, bytes, length);
  return at + length;
}

// ---- walk and Find ----------------------------------------------------------

}  // namespace

void PrepareLimits() { BlockBuffer(); }

std::list<DeleteIndexEntry>& LastParse() {
  static std::list<DeleteIndexEntry> entries;
  return entries;
}

double WalkLimit(const Workspace& ws) {
  std::string key, value;
  long records = 0;
  Stopwatch watch;
  {
    BlockLines lines(ws.recordFile());
    const char* line;
    size_t length;
    while (lines.Next(&line, &length)) {
      length = WithoutCarriageReturns(line, length);
      if (length == 0 || line[0] != '-') continue;
      Assign(key, line + 1, length - 1);
      if (!lines.Next(&line, &length)) break;
      length = WithoutCarriageReturns(line, length);
      if (length == 0 || line[0] != '+') continue;
      Assign(value, line + 1, length - 1);
      ++records;
    }
  }
  const double seconds = watch.Seconds();
  Expect(records == kRecordCount && key == ws.lastRecord().key.data(), "limit walk");
  return seconds;
}

double FindLimit(const Workspace& ws) {
  const Record& last = ws.lastRecord();
  const std::string wanted = last.key.data();
  std::string found;
  Stopwatch watch;
  {
    BlockLines lines(ws.recordFile());
    const char* line;
    size_t length;
    while (lines.Next(&line, &length)) {
      length = WithoutCarriageReturns(line, length);
      if (length != wanted.size() + 1 || line[0] != '-' ||
          std::memcmp(line + 1, wanted.data(), wanted.size()) != 0)
        continue;
      if (lines.Next(&line, &length)) {
        length = WithoutCarriageReturns(line, length);
        if (length > 0 && line[0] == '+') Assign(found, line + 1, length - 1);
      }
      break;
    }
  }
  const double seconds = watch.Seconds();
  Expect(found == last.value.data(), "limit find of the last key");
  return seconds;
}

double LineFeedScan(const Workspace& ws) {
  long lines = 0;
  Stopwatch watch;
  {
    BlockLines blockLines(ws.recordFile());
    const char* line;
    size_t length;
    while (blockLines.Next(&line, &length)) ++lines;
  }
  const double seconds = watch.Seconds();
  Expect(lines == 2 * kRecordCount, "line feed scan");
  return seconds;
}

// ---- parse --------------------------------------------------------------------

namespace {

// Bits of the LF, space and "_" bytes among the 64 from `p`.
struct ByteMarks {
  uint64_t lineFeeds = 0, spaces = 0, underscores = 0;
};

ByteMarks MarksOf(const char* p) {
  ByteMarks marks;
#if defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [&](char c) {
      return static_cast<uint64_t>(
                 static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi8(c)))))
             << (16 * i);
    };
    marks.lineFeeds |= bits('\n');
    marks.spaces |= bits(' ');
    marks.underscores |= bits('_');
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (p[i] == '\n') marks.lineFeeds |= bit;
    if (p[i] == ' ') marks.spaces |= bit;
    if (p[i] == '_') marks.underscores |= bit;
  }
#endif
  return marks;
}

// Eight bytes as a number, the first byte lowest.
uint64_t LowFirst(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Whether the eight bytes of `word` are all decimal digits: each is 0x30 to
// 0x39, so adding 6 keeps its high half at 3.
bool EightAreDigits(uint64_t word) {
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL, kThree = 0x3030303030303030ULL;
  return (word & kHigh) == kThree && ((word + 0x0606060606060606ULL) & kHigh) == kThree;
}

// The number that eight digits spell: pairs, then pairs of pairs, by
// multiplication.
uint64_t EightDigits(uint64_t word) {
  word -= 0x3030303030303030ULL;
  word = word * 10 + (word >> 8);
  constexpr uint64_t kPairs = 0x000000FF000000FFULL;
  return ((word & kPairs) * (100 + (1000000ULL << 32)) +
          ((word >> 16) & kPairs) * (1 + (10000ULL << 32))) >>
         32;
}

// The id: the digits from `digit` up to the first other byte before `end`.
int64_t Digits(const char* digit, const char* end) {
  int64_t id = 0;
  for (; end - digit >= 8 && EightAreDigits(LowFirst(digit)); digit += 8)
    id = id * 100000000 + static_cast<int64_t>(EightDigits(LowFirst(digit)));
  for (; digit < end && static_cast<unsigned>(*digit - '0') < 10; ++digit)
    id = id * 10 + (*digit - '0');
  return id;
}

}  // namespace

// Each line is judged from bit masks of the LF, space and "_" bytes among
// the 64 from its start: its end, its first space and the word after it,
// and the last "_" before that space.
double ParseLimit(const Workspace& ws) {
  LastParse().clear();
  std::list<DeleteIndexEntry> entries;
  Stopwatch watch;
  {
    BlockLines lines(ws.pruningFile());
    const char* begin;
    const char* end;
    while (lines.NextWholeLines(&begin, &end)) {
      for (const char* line = begin; line < end;) {
        const ByteMarks marks = MarksOf(line);
        if (marks.lineFeeds == 0) {  // a line longer than the window: none here
          line = static_cast<const char*>(std::memchr(line, '\n', end - line)) + 1;
          continue;
        }
        const int lineFeed = __builtin_ctzll(marks.lineFeeds);
        const uint64_t before = (uint64_t{1} << lineFeed) - 1;
        const uint64_t spaces = marks.spaces & before;
        const char* next = line + lineFeed + 1;
        if (spaces != 0) {
          const int space = __builtin_ctzll(spaces);
          const uint64_t underscores = marks.underscores & ((uint64_t{1} << space) - 1);
          const uint64_t later = spaces & (spaces - 1);
          const int wordEnd = later != 0 ? __builtin_ctzll(later) : lineFeed;
          if (underscores != 0 && wordEnd > space + 1) {
            const int64_t id = Digits(line + 64 - __builtin_clzll(underscores), line + space);
            std::string name(line + space + 1, static_cast<size_t>(wordEnd - space - 1));
            entries.emplace_back();
            DeleteIndexEntry& entry = entries.back();
            entry.id = id;
            entry.objectName = std::move(name);
          }
        }
        line = next;
      }
    }
  }
  const double seconds = watch.Seconds();
  Expect(entries.size() == static_cast<size_t>(kPruningLineCount) &&
             entries.back().id == 1000000000LL + kPruningLineCount - 1,
         "limit parse");
  LastParse().swap(entries);
  return seconds;
}

// ---- writing ----------------------------------------------------------------

double WriteLimit(const Workspace& ws) {
  const std::string path = LimitOutput(ws);
  RemoveOutput(path);
  Stopwatch watch;
  {
    BlockWriter out(path);
    for (const Record& record : ws.records()) {
      const std::string key(record.key.data(), kKeyLength);
      const std::string value(record.value.data(), kValueLength);
      char* at = out.Room(key.size() + value.size() + 6);
      at = Put(at, "-", 1);
      at = Put(at, key.data(), key.size());
      at = Put(at, "\r\n+", 3);
      at = Put(at, value.data(), value.size());
      at = Put(at, "\r\n", 2);
      out.CommitTo(at);
    }
    out.Close();
  }
  const double seconds = watch.Seconds();
  Expect(FileBytes(path) == static_cast<long long>(kRecordBytes) * kRecordCount, "limit write");
  return seconds;
}

namespace {

// The stored value of one blob: its header letters, then the host's UTF-8
// of its text with the line breaks as spaces. Built in `scratch`, which has
// room for the longest form of every unit, then copied into the one string
// that the byte-string write takes.
std::string ConvertedValue(WideText& text, std::vector<char>& scratch) {
  const unsigned char* header = reinterpret_cast<const unsigned char*>(text.units.data());
  for (size_t i = 0; i < 4; ++i) {
    scratch[2 * i] = static_cast<char>('A' + (header[i] & 0x0F));
    scratch[2 * i + 1] = static_cast<char>('A' + (header[i] >> 4));
  }
  const size_t length =
      8 + static_cast<size_t>(ConvertUnicodeToUtf8(text.units.data() + 2, scratch.data() + 8,
                                                   static_cast<int>(scratch.size() - 8)));
  // Every byte rewritten, so that the loop has no branch and the compiler
  // takes it in vectors.
  for (size_t i = 8; i < length; ++i) {
    const char c = scratch[i];
    scratch[i] = c == '\n' || c == '\r' ? ' ' : c;
  }
  return std::string(scratch.data(), length);
}

double WideWriteLimitOnce(const Workspace& ws, TextMix mix) {
  const std::string path = LimitOutput(ws);
  RemoveOutput(path);
  // The converter reads the blob only; its signature asks for a mutable one.
  std::vector<WideText> texts = ws.wideTexts(mix);
  size_t longest = 0;
  for (const WideText& text : texts) longest = std::max(longest, text.units.size());
  std::vector<char> scratch(8 + 4 * longest + 1);
  bool allWritten = true;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Create(path) == 0, "Create");
    for (int i = 0; i < kWideRecordCount; ++i) {
      WideText& text = texts[static_cast<size_t>(i % kWideDistinctTexts)];
      allWritten &= file.WriteRecord(ws.WideKey(i), ConvertedValue(text, scratch)) > 0;
    }
    Expect(file.Close() == 0, "Close");
  }
  const double seconds = watch.Seconds();
  Expect(allWritten && FileBytes(path) == WideOutputBytes(ws, mix), "limit wide-text output");
  return seconds;
}

}  // namespace

TimedRun WideWriteLimit(TextMix mix) {
  return [mix](const Workspace& ws) { return WideWriteLimitOnce(ws, mix); };
}

}  // namespace tqbench
