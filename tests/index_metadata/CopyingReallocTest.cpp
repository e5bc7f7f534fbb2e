// The line reader under an allocator whose realloc always moves the block,
// as many allocators do for large blocks and as the host process may choose:
// the bytes copied while the line buffer grows for one line must stay
// linear in the line's length.
//
// This program replaces realloc for the whole process and counts the bytes
// that it copies: a cost that does not depend on the machine's load.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Sanitizers.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

std::atomic<unsigned long long> gBytesCopied{0};

}  // namespace

#ifndef TQTEST_SANITIZED
// A fresh block, the old block's bytes copied into it, the old block freed.
extern "C" __attribute__((visibility("default"))) void* realloc(void* old, size_t size) {
  if (old == nullptr) return std::malloc(size);
  if (size == 0) {
    std::free(old);
    return nullptr;
  }
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  const size_t held = malloc_usable_size(old);
  const size_t kept = held < size ? held : size;
  std::memcpy(block, old, kept);
  gBytesCopied.fetch_add(kept, std::memory_order_relaxed);
  std::free(old);
  return block;
}
#endif

namespace {

constexpr size_t kMiB = size_t{1} << 20;

class CopyingReallocTest : public tqtest::FileTest {
 protected:
  // Reads a file of one line of `length` bytes and its CR LF with a new
  // object; returns the bytes that realloc copied meanwhile.
  unsigned long long BytesCopiedReadingALineOf(size_t length) {
    const std::string path = dir_.File("line-" + std::to_string(length));
    {
      const std::string text(length, 'x');
      FILE* out = fopen(path.c_str(), "wb");
      EXPECT_NE(out, nullptr);
      if (out == nullptr) return 0;
      EXPECT_EQ(fwrite(text.data(), 1, length, out), length);
      EXPECT_GT(fputs("\r\n", out), 0);
      EXPECT_EQ(fclose(out), 0);
    }
    const unsigned long long before = gBytesCopied.load();
    {
      TQIndexMetaDataFile file;
      EXPECT_EQ(file.Open(path), 0);
      EXPECT_EQ(file.ReadLine(), 0);
      EXPECT_EQ(file.mBuffer != nullptr ? strlen(file.mBuffer) : 0, length);
      EXPECT_EQ(file.mSize, static_cast<int>(length) + 1024);  // the 1024-byte steps stay
    }
    const unsigned long long copied = gBytesCopied.load() - before;
    std::remove(path.c_str());
    return copied;
  }
};

TEST_F(CopyingReallocTest, GrowingTheBufferForALineCopiesBytesLinearInItsLength) {
#ifdef TQTEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator cannot be replaced";
#endif
  const unsigned long long half = BytesCopiedReadingALineOf(32 * kMiB);
  const unsigned long long full = BytesCopiedReadingALineOf(64 * kMiB);
  ASSERT_GT(half, 0u) << "realloc was not replaced";
  EXPECT_LE(static_cast<double>(full), 2.5 * static_cast<double>(half))
      << "32 MiB: " << half << " bytes copied, 64 MiB: " << full;
  EXPECT_LE(full, 3 * 64 * kMiB) << "bytes copied for a line of 64 MiB";
  EXPECT_EQ(log_.Lines(), std::vector<tqtest::LogLine>{});
}

}  // namespace
