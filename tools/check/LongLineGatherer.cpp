#include "check/LongLineGatherer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tqcli {

namespace {

// Blocks are mapped and unmapped by themselves: each goes back to the
// system as soon as its bytes are in the held string, which the allocator
// would not promise for blocks of this size.
constexpr size_t kBlockBytes = size_t{4} << 20;

char* MapBlock() {
  void* block =
      ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(block);
}

}  // namespace

LongLineGatherer::~LongLineGatherer() { DropBlocks(); }

bool LongLineGatherer::Begin(uint64_t number, uint64_t /*offset*/, char /*first*/) {
  Release();
  number_ = number;
  gathered_ = 0;
  dropped_ = false;
  inPlace_ = lengthAhead_ != 0 && lengthAhead_ <= longestLine_;
  if (inPlace_) held_.reserve(static_cast<size_t>(lengthAhead_));
  lengthAhead_ = 0;
  return true;
}

void LongLineGatherer::Take(std::string_view bytes) {
  if (dropped_) return;
  if (gathered_ + bytes.size() > longestLine_) {
    DropBlocks();
    std::string().swap(held_);
    dropped_ = true;
    return;
  }
  gathered_ += bytes.size();
  if (inPlace_) {
    held_.append(bytes);
    return;
  }
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().used == kBlockBytes) blocks_.push_back({MapBlock(), 0});
    Block& block = blocks_.back();
    const size_t taken = std::min(bytes.size(), kBlockBytes - block.used);
    std::memcpy(block.bytes + block.used, bytes.data(), taken);
    block.used += taken;
    bytes.remove_prefix(taken);
  }
}

// The string's pages are taken only as each block is copied in and given
// back: the line's own size and one block at most are held at once.
bool LongLineGatherer::Hold(RawLine* line) {
  lengthAhead_ = 0;
  if (dropped_ || line->held || line->tooLong || line->number != number_ ||
      line->length != gathered_)
    return false;
  if (!inPlace_) held_.reserve(static_cast<size_t>(gathered_));
  for (Block& block : blocks_) {
    held_.append(block.bytes, block.used);
    ::munmap(block.bytes, kBlockBytes);
    block.bytes = nullptr;
  }
  blocks_.clear();
  line->bytes = held_;
  line->held = true;
  return true;
}

std::string LongLineGatherer::TakeOver(std::string_view part) {
  const char* begin = held_.data();
  if (part.data() < begin || part.data() + part.size() > begin + held_.size())
    return std::string(part);
  held_.erase(0, static_cast<size_t>(part.data() - begin));
  held_.resize(part.size());
  return std::move(held_);
}

void LongLineGatherer::Release() {
  DropBlocks();
  std::string().swap(held_);
}

void LongLineGatherer::GiveTo(RecordRescue& rescue, RawLine line) {
  if (line.held) {
    rescue.Add(line);
  } else if (Hold(&line)) {
    rescue.Add(line);
    Release();
  } else {
    rescue.AddUnheld(line);
  }
}

void LongLineGatherer::DropBlocks() {
  for (Block& block : blocks_)
    if (block.bytes != nullptr) ::munmap(block.bytes, kBlockBytes);
  blocks_.clear();
}

}  // namespace tqcli
