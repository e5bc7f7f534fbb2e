/*
 * Replaces the program's operator new with a malloc wrapper that counts down an allowance shared
 * with AllowAllocations.
 */
#include "AllocationLimit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> gAllowedAllocations{-1};

void* Allocate(std::size_t size) {
  const long allowed = gAllowedAllocations.load();
  if (allowed == 0) throw std::bad_alloc();
  // With 2 allowed, two calls pass and leave 0; later ones throw until the count is set again.
  if (allowed > 0) gAllowedAllocations.store(allowed - 1);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace tqtest {

void AllowAllocations(long count) { gAllowedAllocations.store(count); }

}  // namespace tqtest
