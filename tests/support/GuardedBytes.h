// An area of bytes next to an inaccessible page, so that a read one byte
// past its end faults.
#ifndef TQINDEX_TESTS_SUPPORT_GUARDEDBYTES_H
#define TQINDEX_TESTS_SUPPORT_GUARDEDBYTES_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace tqtest {

// `size` bytes that end where an inaccessible page begins, so that reading
// one byte past them faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* area =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || size > page_) {
      ADD_FAILURE() << "cannot map the guarded area";
      return;
    }
    area_ = static_cast<unsigned char*>(area);
    if (mprotect(area_ + page_, page_, PROT_NONE) != 0) ADD_FAILURE() << "mprotect failed";
    data_ = area_ + page_ - size;
  }
  ~GuardedBytes() {
    if (area_ != nullptr) munmap(area_, 2 * page_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  void* data() const { return data_; }

 private:
  size_t page_;
  unsigned char* area_ = nullptr;
  unsigned char* data_ = nullptr;
};

}  // namespace tqtest

#endif  // TQINDEX_TESTS_SUPPORT_GUARDEDBYTES_H
