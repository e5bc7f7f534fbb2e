#include "check/KeyIndex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "files/SideFile.h"
#include "index_metadata/RecordFormat.h"
#include "output/ToolError.h"
#include "port/Port.h"

namespace tqcli {

namespace {

constexpr size_t kReadPiece = size_t{64} << 10;

// Reads what there is of [offset, offset + size) into `into`; returns the
// bytes read, fewer only at the file's end.
size_t ReadAt(int descriptor, uint64_t offset, char* into, size_t size, const std::string& name) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(descriptor, into + done, size - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got < 0) {
      const int errnoOfRead = errno;
      if (errnoOfRead == EINTR) continue;
      FailIo(name, "cannot read again", errnoOfRead);
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

// Whether the key line at `offset` has the key `key`, by the readers' rule:
// its text ends at its first zero byte, and the CR and LF bytes at the end
// of the text are not part of it. A key that is not held is read at
// `keyAt`.
bool KeyLineHolds(int descriptor, uint64_t offset, const KeyText& key, uint64_t keyAt,
                  const std::string& name) {
  char piece[kReadPiece];
  char other[kReadPiece];
  constexpr size_t kAfterKey = 16;  // read with the key: its line end, mostly
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(kReadPiece, 1 + key.length + kAfterKey));
  size_t got = ReadAt(descriptor, offset, piece, wanted, name);
  if (got == 0 || piece[0] != tqindex::kKeyMark) return false;
  uint64_t at = offset + 1;
  size_t used = 1;
  for (uint64_t compared = 0; compared < key.length;) {
    if (used == got) {
      wanted =
          static_cast<size_t>(std::min<uint64_t>(kReadPiece, key.length - compared + kAfterKey));
      got = ReadAt(descriptor, at, piece, wanted, name);
      used = 0;
      if (got == 0) return false;
    }
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(got - used, key.length - compared));
    const char* expected = other;
    if (key.IsHeld())
      expected = key.held.data() + compared;
    else if (ReadAt(descriptor, keyAt + compared, other, length, name) != length)
      return false;
    if (std::memcmp(piece + used, expected, length) != 0) return false;
    compared += length;
    used += length;
    at += length;
  }
  // What follows the key must end the text: CR bytes, then an LF, a zero
  // byte or the file's end.
  for (;;) {
    for (; used < got; ++used)
      if (piece[used] != '\r') return piece[used] == '\n' || piece[used] == '\0';
    if (got < wanted) return true;
    at += got;
    wanted = kReadPiece;
    got = ReadAt(descriptor, at, piece, wanted, name);
    used = 0;
  }
}

// Keys read again from the checked file itself, at their offsets; line
// numbers come from the offsets of the last lines seen, or else from marks
// of every 64th line's offset and the LF bytes counted from the mark before.
class FileKeyStore : public KeyStore {
 public:
  FileKeyStore(int descriptor, uint64_t start, std::string name)
      : KeyStore(descriptor, std::move(name)), start_(start) {}

  void NoteLine(const RawLine& line) override {
    if ((line.number - 1) % kLinesPerMark == 0) marks_.push_back(line.offset);
    recent_[line.number % kRecentLines] = line.offset;
    lastLineNoted_ = line.number;
  }

  uint64_t Keep(uint64_t /*line*/, uint64_t offset, const KeyText& /*key*/) override {
    if (offset > KeyIndex::kLargestPlace)
      FailIoBecause(name_, "cannot check", "the file is larger than 64 TiB");
    return offset;
  }

  void BeginLongKey(uint64_t /*line*/, uint64_t offset) override { longKeyOffset_ = offset; }
  void AddLongKeyBytes(std::string_view /*bytes*/) override {}
  uint64_t EndLongKey() override { return longKeyOffset_; }

  uint64_t LineOf(uint64_t place) override {
    if (place == lastPlace_) return lastLine_;
    if (const uint64_t recent = RecentLineAt(place)) return recent;
    const size_t mark = static_cast<size_t>(std::upper_bound(marks_.begin(), marks_.end(), place) -
                                            marks_.begin() - 1);
    uint64_t line = 1 + mark * kLinesPerMark;
    char piece[kReadPiece];
    for (uint64_t at = marks_[mark]; at < place;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPiece, place - at));
      const size_t got = ReadAt(descriptor_, start_ + at, piece, want, name_);
      if (got == 0) FailIoBecause(name_, "cannot read again", "the file is shorter than it was");
      line += static_cast<uint64_t>(std::count(piece, piece + got, '\n'));
      at += got;
    }
    lastPlace_ = place;
    lastLine_ = line;
    return line;
  }

 protected:
  uint64_t KeyLineOffset(uint64_t place) override { return start_ + place; }

 private:
  // A repeated key's first record often lies just before it: the offsets of
  // the last lines seen answer for those without a read.
  uint64_t RecentLineAt(uint64_t place) const {
    if (lastLineNoted_ == 0) return 0;
    uint64_t first = lastLineNoted_ > kRecentLines ? lastLineNoted_ - kRecentLines + 1 : 1;
    uint64_t last = lastLineNoted_;
    if (place < recent_[first % kRecentLines] || place > recent_[last % kRecentLines]) return 0;
    while (first < last) {
      const uint64_t middle = first + (last - first) / 2;
      if (recent_[middle % kRecentLines] < place)
        first = middle + 1;
      else
        last = middle;
    }
    return recent_[first % kRecentLines] == place ? first : 0;
  }

  static constexpr uint64_t kLinesPerMark = 64;
  static constexpr uint64_t kRecentLines = 1024;

  uint64_t start_;
  uint64_t recent_[kRecentLines] = {};
  uint64_t lastLineNoted_ = 0;
  std::vector<uint64_t> marks_;
  uint64_t lastPlace_ = UINT64_MAX;
  uint64_t lastLine_ = 0;
  uint64_t longKeyOffset_ = 0;
};

// For input that cannot be read again (a pipe): each key line kept is
// written, after its line number, to a temporary file that is gone with
// its descriptor. A long key goes there as it streams past, kept or not.
class SpoolKeyStore : public KeyStore {
 public:
  explicit SpoolKeyStore(std::string name) : KeyStore(-1, std::move(name)) {
    descriptor_ =
        MakeUnnamedFile(TemporaryFolder(), "cannot make a temporary file for the keys of " + name_);
  }
  ~SpoolKeyStore() override { ::close(descriptor_); }

  void NoteLine(const RawLine& /*line*/) override {}

  uint64_t Keep(uint64_t line, uint64_t /*offset*/, const KeyText& key) override {
    if (!key.IsHeld()) return key.place;
    const uint64_t place = StartEntry(line);
    pending_.append(key.held).append("\n");
    FlushWhenFull();
    return place;
  }

  void BeginLongKey(uint64_t line, uint64_t /*offset*/) override {
    longKeyPlace_ = StartEntry(line);
  }
  void AddLongKeyBytes(std::string_view bytes) override {
    pending_.append(bytes);
    FlushWhenFull();
  }
  uint64_t EndLongKey() override {
    pending_.append("\n");
    return longKeyPlace_;
  }

  uint64_t LineOf(uint64_t place) override {
    Flush();
    uint64_t line = 0;
    if (ReadAt(descriptor_, place, reinterpret_cast<char*>(&line), sizeof line, name_) !=
        sizeof line)
      FailIoBecause(name_, "cannot read again", "its temporary file of keys is cut short");
    return line;
  }

 protected:
  uint64_t KeyLineOffset(uint64_t place) override {
    Flush();
    return place + sizeof(uint64_t);
  }

 private:
  // The line number and the mark of a key line; returns its place.
  uint64_t StartEntry(uint64_t line) {
    const uint64_t place = written_ + pending_.size();
    if (place > KeyIndex::kLargestPlace)
      FailIoBecause(name_, "cannot check", "its keys are more than 64 TiB");
    char number[sizeof(uint64_t)];
    std::memcpy(number, &line, sizeof number);
    pending_.append(number, sizeof number).push_back(tqindex::kKeyMark);
    return place;
  }

  void FlushWhenFull() {
    if (pending_.size() >= kReadPiece * 16) Flush();
  }

  void Flush() {
    size_t done = 0;
    while (done < pending_.size()) {
      const ssize_t put = ::pwrite(descriptor_, pending_.data() + done, pending_.size() - done,
                                   static_cast<off_t>(written_ + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const int errnoOfWrite = put < 0 ? errno : ENOSPC;
        FailIo(name_, "cannot keep its keys in a temporary file", errnoOfWrite);
      }
      done += static_cast<size_t>(put);
    }
    written_ += pending_.size();
    pending_.clear();
  }

  uint64_t written_ = 0;
  std::string pending_;
  uint64_t longKeyPlace_ = 0;
};

// A slot's 80 bits: the fingerprint's low 32 bits and the place's low 32
// bits in its first 64, the place's high 14 bits and the lookup's state in
// its last 16. A free slot's state is kNone.
constexpr uint64_t kLow32 = 0xffffffffULL;

uint64_t FirstWords(uint64_t fingerprint, uint64_t place) {
  return (fingerprint & kLow32) | (place & kLow32) << 32;
}

uint16_t LastWord(uint64_t place, Lookup lookup) {
  return static_cast<uint16_t>((place >> 32) << 2 | static_cast<uint16_t>(lookup));
}

}  // namespace

std::unique_ptr<KeyStore> KeyStore::For(int descriptor, const std::string& name) {
  struct stat status {};
  const off_t start = ::lseek(descriptor, 0, SEEK_CUR);
  if (start >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
    return std::make_unique<FileKeyStore>(descriptor, static_cast<uint64_t>(start), name);
  return std::make_unique<SpoolKeyStore>(name);
}

bool KeyStore::Holds(uint64_t place, const KeyText& key) {
  const uint64_t keyAt = key.IsHeld() ? 0 : KeyLineOffset(key.place) + 1;
  return KeyLineHolds(descriptor_, KeyLineOffset(place), key, keyAt, name_);
}

bool KeyStore::Same(const KeyText& one, const KeyText& other) {
  if (one.length != other.length) return false;
  if (one.IsHeld() && other.IsHeld()) return one.held == other.held;
  return other.IsHeld() ? Holds(one.place, other) : Holds(other.place, one);
}

std::string KeyStore::Bytes(const KeyText& key) {
  if (key.IsHeld()) return std::string(key.held);
  std::string bytes(static_cast<size_t>(key.length), '\0');
  if (ReadAt(descriptor_, KeyLineOffset(key.place) + 1, bytes.data(), bytes.size(), name_) !=
      bytes.size())
    FailIoBecause(name_, "cannot read again", "the file is shorter than it was");
  return bytes;
}

void KeyStore::ForEachPiece(const KeyText& key, const std::function<void(std::string_view)>& take) {
  constexpr size_t kLongestSequence = 4;
  char piece[kReadPiece];
  const uint64_t start = KeyLineOffset(key.place) + 1;
  for (uint64_t done = 0; done < key.length;) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kReadPiece, key.length - done));
    if (ReadAt(descriptor_, start + done, piece, wanted, name_) != wanted)
      FailIoBecause(name_, "cannot read again", "the file is shorter than it was");
    size_t cut = wanted;
    if (done + wanted < key.length) {
      for (size_t at = wanted - 1; at > 0 && at + kLongestSequence >= wanted; --at) {
        if ((static_cast<unsigned char>(piece[at]) & 0xC0) != 0x80) {
          cut = at;
          break;
        }
      }
    }
    take(std::string_view(piece, cut));
    done += cut;
  }
}

namespace {

constexpr uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;

// Words are taken with their first byte lowest on every host, so that the
// bytes that make up a word in pieces give the word read at once.
uint64_t LittleEndianWord(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (tqindex::port::kBigEndian) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

void KeyHasher::AddWord(uint64_t word) {
  word *= kMultiplier;
  word ^= word >> 47;
  word *= kMultiplier;
  state_ ^= word;
  state_ *= kMultiplier;
}

void KeyHasher::Add(std::string_view bytes) {
  const char* at = bytes.data();
  size_t left = bytes.size();
  size_t inTail = static_cast<size_t>(length_ % sizeof(uint64_t));
  length_ += left;
  if (inTail != 0) {
    for (; left > 0 && inTail < sizeof(uint64_t); --left, ++inTail)
      tail_ |= static_cast<uint64_t>(static_cast<unsigned char>(*at++)) << (8 * inTail);
    if (inTail < sizeof(uint64_t)) return;
    AddWord(tail_);
    tail_ = 0;
  }
  for (; left >= sizeof(uint64_t); left -= sizeof(uint64_t), at += sizeof(uint64_t))
    AddWord(LittleEndianWord(at));
  if (left == 0) return;
  char last[sizeof(uint64_t)] = {};
  std::memcpy(last, at, left);
  tail_ = LittleEndianWord(last);  // no bytes were left before these
}

void KeyHasher::AddRun(char byte, uint64_t count) {
  char run[256];
  std::memset(run, byte, sizeof run);
  for (; count > 0; count -= std::min<uint64_t>(count, sizeof run))
    Add(std::string_view(run, static_cast<size_t>(std::min<uint64_t>(count, sizeof run))));
}

// Mixed so that every bit depends on every bit of the key: the high bits
// pick the shard, the low ones the slot.
uint64_t KeyHasher::Finish() const {
  uint64_t mixed = state_ ^ tail_ * kMultiplier;
  mixed = (mixed ^ length_) * kMultiplier;
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
  return mixed ^ (mixed >> 31);
}

bool LongKeyLine::Begin(uint64_t number, uint64_t offset, char first) {
  if (first != tqindex::kKeyMark) return false;
  line_ = number;
  key_ = KeyText{{}, 0, 0};
  hasher_ = KeyHasher();
  markTaken_ = false;
  textEnded_ = false;
  lineEndRun_ = 0;
  store_->BeginLongKey(number, offset);
  return true;
}

void LongKeyLine::Take(std::string_view bytes) {
  if (textEnded_) return;
  if (!markTaken_ && !bytes.empty()) {
    bytes.remove_prefix(1);
    markTaken_ = true;
  }
  const size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) {
    bytes = bytes.substr(0, zero);
    textEnded_ = true;
  }
  store_->AddLongKeyBytes(bytes);
  size_t textEnd = bytes.size();
  while (textEnd > 0 && (bytes[textEnd - 1] == '\r' || bytes[textEnd - 1] == '\n')) --textEnd;
  if (textEnd > 0) {
    hasher_.AddRun('\r', lineEndRun_);
    hasher_.Add(bytes.substr(0, textEnd));
    key_.length += lineEndRun_ + textEnd;
    lineEndRun_ = 0;
  }
  lineEndRun_ += bytes.size() - textEnd;
}

void LongKeyLine::End() {
  fingerprint_ = hasher_.Finish();
  key_.place = store_->EndLongKey();
}

KeyIndex::Slots::Slots(size_t count) : count_(count) {
  constexpr size_t kHugePage = size_t{2} << 20;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = (count * sizeof(Slot) + page - 1) / page * page;
  // A huge page needs an aligned stretch: map a little more and give back
  // what lies before and after it.
  const size_t reserved = bytes >= kHugePage ? bytes + kHugePage : bytes;
  void* block =
      ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(block);
  if (reserved != bytes) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    char* aligned = start + ((kHugePage - address % kHugePage) % kHugePage);
    if (aligned != start) ::munmap(start, static_cast<size_t>(aligned - start));
    const size_t after = reserved - bytes - static_cast<size_t>(aligned - start);
    if (after != 0) ::munmap(aligned + bytes, after);
    start = aligned;
    ::madvise(start, bytes, MADV_HUGEPAGE);
  }
  slots_ = reinterpret_cast<Slot*>(start);  // zero-filled: every slot is free
  mappedBytes_ = bytes;
}

KeyIndex::Slots::~Slots() {
  if (slots_ != nullptr) ::munmap(slots_, mappedBytes_);
}

void KeyIndex::Slots::Swap(Slots& other) {
  std::swap(slots_, other.slots_);
  std::swap(count_, other.count_);
  std::swap(mappedBytes_, other.mappedBytes_);
}

KeyIndex::KeyIndex(KeyStore* store, uint64_t fileBytes, uint64_t sampledKeyLines)
    : store_(store),
      fileBytes_(fileBytes),
      sampledKeyLines_(sampledKeyLines),
      shards_(size_t{1} << kShardBits) {}

// Key lines begin after an LF with the key mark: counted in pieces read
// at even steps over the file and scaled to its size. Small files, and
// files that cannot be read at an offset, are not sampled.
uint64_t KeyIndex::SampleKeyLines(int descriptor, uint64_t fileBytes) {
  constexpr size_t kSamples = 32;
  constexpr size_t kSampleBytes = size_t{16} << 10;
  if (fileBytes < 4 * kSamples * kSampleBytes) return 0;
  const off_t start = ::lseek(descriptor, 0, SEEK_CUR);
  if (start < 0) return 0;
  std::unique_ptr<char[]> piece(new char[kSampleBytes]);
  uint64_t keyLines = 0;
  for (size_t i = 0; i < kSamples; ++i) {
    const uint64_t at = (fileBytes - kSampleBytes) * i / (kSamples - 1);
    const ssize_t got =
        ::pread(descriptor, piece.get(), kSampleBytes, static_cast<off_t>(at) + start);
    if (got != static_cast<ssize_t>(kSampleBytes)) return 0;
    for (size_t j = 0; j + 1 < kSampleBytes; ++j)
      if (piece[j] == '\n' && piece[j + 1] == tqindex::kKeyMark) ++keyLines;
  }
  return static_cast<uint64_t>(static_cast<double>(keyLines) * static_cast<double>(fileBytes) /
                               (kSamples * kSampleBytes));
}

uint64_t KeyIndex::Fingerprint(std::string_view key) {
  KeyHasher hasher;
  hasher.Add(key);
  return hasher.Finish();
}

// A run of records of one key confirms the same place again and again: the
// last short key confirmed is kept to spare the reads.
bool KeyIndex::Confirmed(uint64_t place, const KeyText& key) {
  constexpr size_t kLongestKept = 4096;
  if (key.IsHeld() && place == confirmedPlace_ && key.held == confirmedKey_) return true;
  if (!store_->Holds(place, key)) return false;
  if (key.IsHeld() && key.length <= kLongestKept) {
    confirmedPlace_ = place;
    confirmedKey_.assign(key.held);
  }
  return true;
}

// The slots of a shard are as many as needed, not a power of two: the home
// slot is the fingerprint's low 32 bits scaled to the shard's size.
size_t KeyIndex::HomeOf(uint64_t fingerprint, size_t slots) {
  return static_cast<size_t>(((fingerprint & kLow32) * slots) >> 32);
}

// A lookup passes over six slots on average before it meets a free one at
// the load the shards keep, which mostly reach into the next cache line:
// both lines are asked for. A prefetch never faults, past the end neither.
void KeyIndex::Prefetch(uint64_t fingerprint) const {
  const Shard& shard = shards_[fingerprint >> (64 - kShardBits)];
  if (shard.slots.empty()) return;
  const char* home =
      reinterpret_cast<const char*>(&shard.slots[HomeOf(fingerprint, shard.slots.size())]);
  constexpr size_t kCacheLine = 64;
  __builtin_prefetch(home);
  __builtin_prefetch(home + kCacheLine);
}

KeyIndex::Entry KeyIndex::Find(const KeyText& key, uint64_t fingerprint) {
  Entry entry;
  entry.shard = fingerprint >> (64 - kShardBits);
  Shard& shard = shards_[entry.shard];
  if (shard.slots.empty()) Grow(shard, entry.shard);
  const size_t size = shard.slots.size();
  for (size_t at = HomeOf(fingerprint, size);; at = at + 1 == size ? 0 : at + 1) {
    const Slot& slot = shard.slots[at];
    const Lookup lookup = static_cast<Lookup>(slot.last & 3);
    if (lookup == Lookup::kNone) {
      entry.slot = at;
      return entry;
    }
    const uint64_t first = slot.First();
    if ((first & kLow32) != (fingerprint & kLow32)) continue;
    const uint64_t place = static_cast<uint64_t>(slot.last >> 2) << 32 | first >> 32;
    if (!Confirmed(place, key)) continue;
    entry.lookup = lookup;
    entry.place = place;
    entry.slot = at;
    return entry;
  }
}

void KeyIndex::Set(const Entry& entry, uint64_t fingerprint, Lookup lookup, uint64_t place) {
  Shard& shard = shards_[entry.shard];
  Slot& slot = shard.slots[entry.slot];
  if (entry.lookup != Lookup::kNone) place = entry.place;
  slot.SetFirst(FirstWords(fingerprint, place));
  slot.last = LastWord(place, lookup);
  if (entry.lookup == Lookup::kNone && ++shard.used * 5 > shard.slots.size() * 4)
    Grow(shard, entry.shard);
}

// A shard grows when it is 80% used. Where the file's size is known, it
// grows to the keys that the file forecasts, 70% used, so that a file of
// even records is copied once at nearly full size rather than a quarter
// larger at a time. The forecast is the keys per byte seen so far scaled
// to the whole file, but no more than the key lines that samples over the
// file show (a start unlike the rest forecasts too many); without samples,
// at most four times over, so that such a start costs a few more steps,
// not memory many times what the keys need. At least by a quarter. The
// shards start at sizes spread over one step of a quarter, so that they do
// not all grow at once.
size_t KeyIndex::GrownSize(const Shard& shard, size_t number) const {
  constexpr size_t kFirstSlots = 1024;
  constexpr double kLoadAfterGrowth = 0.7;
  const size_t size = shard.slots.size();
  if (size == 0) return kFirstSlots + kFirstSlots * number / (4 << kShardBits);
  const size_t least = size + size / 4;
  if (fileBytes_ <= bytesSeen_ || bytesSeen_ == 0) return least;
  double forecast = static_cast<double>(shard.used) * static_cast<double>(fileBytes_) /
                    static_cast<double>(bytesSeen_);
  double most = static_cast<double>(size) * 4;
  if (sampledKeyLines_ != 0) {
    forecast = std::min(forecast, static_cast<double>(sampledKeyLines_ >> kShardBits));
    most = std::numeric_limits<double>::max();
  }
  const double wanted = std::min(forecast / kLoadAfterGrowth, most);
  return wanted <= static_cast<double>(least) ? least : static_cast<size_t>(wanted);
}

// Only one shard is copied at once, so that little memory is needed beside
// the slots in use.
void KeyIndex::Grow(Shard& shard, size_t number) {
  const size_t size = GrownSize(shard, number);
  Slots slots(size);
  for (size_t from = 0; from < shard.slots.size(); ++from) {
    const Slot& old = shard.slots[from];
    if ((old.last & 3) == 0) continue;
    size_t at = HomeOf(old.First(), size);
    while ((slots[at].last & 3) != 0) at = at + 1 == size ? 0 : at + 1;
    slots[at] = old;
  }
  shard.slots.Swap(slots);
}

}  // namespace tqcli
