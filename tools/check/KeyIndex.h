// The keys of a file's records, for files of many millions of distinct
// keys, in ten bytes a slot: 32 bits of the key's 64-bit fingerprint (4
// more are the shard's number), where the key can be read again, and what
// the lookup of the key has found. A fingerprint that matches is
// confirmed by reading the key again, so answers stay exact while the keys
// themselves are not held.
#ifndef TQINDEX_TOOLS_KEYINDEX_H
#define TQINDEX_TOOLS_KEYINDEX_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/LineSource.h"

namespace tqcli {

// A key: its bytes, or for the key of a line too long to hold, its length
// and the place where its key store reads it again.
struct KeyText {
  static constexpr uint64_t kHeld = UINT64_MAX;

  std::string_view held;
  uint64_t length = 0;
  uint64_t place = kHeld;

  static KeyText Held(std::string_view bytes) { return KeyText{bytes, bytes.size(), kHeld}; }
  bool IsHeld() const { return place == kHeld; }
};

// Where the keys of key lines are read again: the checked file itself when
// it can be read at any offset, or else a temporary file of the keys seen.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Called for every line in file order.
  virtual void NoteLine(const RawLine& line) = 0;
  // Keeps `key` of the key line `line` at `offset` for later; returns
  // where it lies.
  virtual uint64_t Keep(uint64_t line, uint64_t offset, const KeyText& key) = 0;
  // The line number of the key line kept at `place`.
  virtual uint64_t LineOf(uint64_t place) = 0;

  // The key of key line `line` at `offset`, too long to hold, as it streams
  // past: the bytes of its text after the mark, in order. The place where
  // it can be read again, as for Keep, comes at the end.
  virtual void BeginLongKey(uint64_t line, uint64_t offset) = 0;
  virtual void AddLongKeyBytes(std::string_view bytes) = 0;
  virtual uint64_t EndLongKey() = 0;

  // Whether the key kept at `place` is `key`.
  bool Holds(uint64_t place, const KeyText& key);
  bool Same(const KeyText& one, const KeyText& other);
  // The bytes of `key`, read again when it is not held.
  std::string Bytes(const KeyText& key);
  // The bytes of `key`, not held, handed to `take` in pieces, each cut
  // before the first byte of a UTF-8 sequence: every piece is escaped as
  // its part of the whole key would be.
  void ForEachPiece(const KeyText& key, const std::function<void(std::string_view)>& take);

  // For `descriptor` (read from its current offset on); `name` for
  // messages.
  static std::unique_ptr<KeyStore> For(int descriptor, const std::string& name);

 protected:
  KeyStore(int descriptor, std::string name) : descriptor_(descriptor), name_(std::move(name)) {}
  // Where in descriptor_ the key line kept at `place` begins.
  virtual uint64_t KeyLineOffset(uint64_t place) = 0;

  int descriptor_;
  std::string name_;
};

// A key's 64-bit fingerprint, taken at once or a piece at a time as its
// bytes stream past: both give the same value.
class KeyHasher {
 public:
  void Add(std::string_view bytes);
  // Adds `count` bytes `byte`.
  void AddRun(char byte, uint64_t count);
  uint64_t Finish() const;

 private:
  void AddWord(uint64_t word);

  uint64_t state_ = 0x9e3779b97f4a7c15ULL;
  uint64_t length_ = 0;
  uint64_t tail_ = 0;  // the bytes after the last whole word, first lowest
};

// The key of a key line too long to hold, taken as the line streams past:
// its length and fingerprint by the readers' rule, and its bytes handed to
// the key store to be read again.
class LongKeyLine : public LongLineWatcher {
 public:
  explicit LongKeyLine(KeyStore* store) : store_(store) {}
  bool Begin(uint64_t number, uint64_t offset, char first) override;
  void Take(std::string_view bytes) override;
  void End() override;

  // Of the last long key line that streamed past.
  uint64_t line() const { return line_; }
  const KeyText& key() const { return key_; }
  uint64_t fingerprint() const { return fingerprint_; }

 private:
  KeyStore* store_;
  uint64_t line_ = 0;
  KeyText key_;
  uint64_t fingerprint_ = 0;
  KeyHasher hasher_;
  bool markTaken_ = false;
  bool textEnded_ = false;  // at a zero byte
  // CR bytes at the end of what has streamed past: part of the key only
  // when other text follows.
  uint64_t lineEndRun_ = 0;
};

enum class Lookup : uint8_t {
  kNone = 0,        // no record with the key yet
  kNotFound = 1,    // records, but the lookup of the key found none of them yet
  kFoundFirst = 2,  // the lookup finds the key's first record
  kFoundLater = 3,  // the lookup finds a later record of the key
};

class KeyIndex {
 public:
  static constexpr uint64_t kLargestPlace = (uint64_t{1} << 46) - 1;

  // `fileBytes`: the size of what is checked, when known (else 0), and
  // `sampledKeyLines`, its key lines as SampleKeyLines counts them (0: not
  // known), from which the index forecasts how many keys are to come.
  KeyIndex(KeyStore* store, uint64_t fileBytes, uint64_t sampledKeyLines);
  static uint64_t SampleKeyLines(int descriptor, uint64_t fileBytes);

  // The bytes looked at so far, for the forecast.
  void NoteBytesSeen(uint64_t bytes) { bytesSeen_ = bytes; }

  static uint64_t Fingerprint(std::string_view key);
  void Prefetch(uint64_t fingerprint) const;

  // Where the key stands; kept by the index until the next Add.
  struct Entry {
    Lookup lookup = Lookup::kNone;
    uint64_t place = 0;  // of the key's first record, when it has one
    uint64_t shard = 0;
    uint64_t slot = 0;  // the key's slot, or the free slot it would take
  };
  Entry Find(const KeyText& key, uint64_t fingerprint);
  // Records a new state for the key of `entry`; `place` is used for a new
  // key only.
  void Set(const Entry& entry, uint64_t fingerprint, Lookup lookup, uint64_t place);

  // The key line of the record that the lookup finds, for kFoundLater.
  uint64_t& FoundLine(uint64_t place) { return foundLater_[place]; }

 private:
  // Ten bytes, see KeyIndex.cpp.
  struct Slot {
    uint16_t first[4];
    uint16_t last;
    uint64_t First() const {
      uint64_t words;
      std::memcpy(&words, first, sizeof words);
      return words;
    }
    void SetFirst(uint64_t words) { std::memcpy(first, &words, sizeof words); }
  };
  // Slots in pages of their own, so that freed ones go back to the system
  // at once, and in huge pages where the system gives them: every key lands
  // on another page, and small pages would make most lookups miss the TLB.
  class Slots {
   public:
    Slots() = default;
    explicit Slots(size_t count);
    ~Slots();
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    void Swap(Slots& other);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Slot& operator[](size_t at) { return slots_[at]; }
    const Slot& operator[](size_t at) const { return slots_[at]; }

   private:
    Slot* slots_ = nullptr;
    size_t count_ = 0;
    size_t mappedBytes_ = 0;
  };
  struct Shard {
    Slots slots;
    size_t used = 0;
  };

  // Few shards, so that each is large enough for huge pages, and many
  // enough that copying one as it grows costs little memory beside it.
  static constexpr int kShardBits = 4;

  static size_t HomeOf(uint64_t fingerprint, size_t slots);
  size_t GrownSize(const Shard& shard, size_t number) const;
  bool Confirmed(uint64_t place, const KeyText& key);
  void Grow(Shard& shard, size_t number);

  KeyStore* store_;
  uint64_t fileBytes_;
  uint64_t sampledKeyLines_;
  uint64_t bytesSeen_ = 0;
  std::vector<Shard> shards_;
  std::unordered_map<uint64_t, uint64_t> foundLater_;
  uint64_t confirmedPlace_ = UINT64_MAX;
  std::string confirmedKey_;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_KEYINDEX_H
