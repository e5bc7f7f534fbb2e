// A set of byte-string keys, each with a value of type T, for files of
// millions of distinct keys: the keys lie one after the other in one block,
// the values in one array by key number, and the table of open addressing
// holds only hashes and numbers, so adding a key costs one probe and no
// allocation of its own.
#ifndef TQINDEX_TOOLS_KEYTABLE_H
#define TQINDEX_TOOLS_KEYTABLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tqcli {

template <typename T>
class KeyTable {
 public:
  KeyTable() : slots_(kFirstSlots) {}

  static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }

  // Starts loading the slot where the key with `hash` is looked up first.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // The number of `key` (whose hash is `hash`), added with a value-initialised
  // T when new.
  size_t FindOrAdd(std::string_view key, uint64_t hash) {
    for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.number == 0) {
        slot = Slot{hash, entries_.size() + 1};
        entries_.push_back(Entry{bytes_.size(), key.size(), T()});
        bytes_.append(key);
        if (2 * entries_.size() > slots_.size()) Grow();
        return entries_.size() - 1;
      }
      if (slot.hash == hash && Key(slot.number - 1) == key) return slot.number - 1;
    }
  }

  T& Value(size_t number) { return entries_[number].value; }
  const T& Value(size_t number) const { return entries_[number].value; }
  std::string_view Key(size_t number) const {
    const Entry& entry = entries_[number];
    return std::string_view(bytes_).substr(entry.offset, entry.length);
  }

 private:
  static constexpr size_t kFirstSlots = 1024;

  struct Slot {
    uint64_t hash = 0;
    size_t number = 0;  // the key's number + 1; 0 for an empty slot
  };
  struct Entry {
    size_t offset;
    size_t length;
    T value;
  };

  void Grow() {
    std::vector<Slot> slots(2 * slots_.size());
    for (const Slot& slot : slots_) {
      if (slot.number == 0) continue;
      size_t at = slot.hash & (slots.size() - 1);
      while (slots[at].number != 0) at = (at + 1) & (slots.size() - 1);
      slots[at] = slot;
    }
    slots_.swap(slots);
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::string bytes_;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_KEYTABLE_H
