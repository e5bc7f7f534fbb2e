// The stream buffer that Open and Create supply: its size, and that it goes
// with the stream on every path that closes it.
#include <malloc.h>

#include <string>

#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"
#include "common/StreamBufferSizes.h"
#include "port/StreamBuffer.h"

namespace {

constexpr size_t kKiB = 1024;

// Tests what buffer a stream has been given by asking the port layer about mFile, so each one
// needs a platform where a supplied buffer can be seen.
class StreamBufferTest : public tqtest::FileTest {
 protected:
  // A probe stream made by Create decides for the whole fixture: if it reports 0 supplied bytes,
  // the skip raised here keeps the test body from running.
  void SetUp() override {
    TQIndexMetaDataFile probe;
    ASSERT_EQ(probe.Create(dir_.File("probe")), 0);
    if (tqindex::port::SuppliedBufferBytes(probe.mFile) == 0)
      GTEST_SKIP() << "streams keep the system library's own buffer here";
  }

  // The name comes from the size alone, so a second call with the same size rewrites the same
  // file.
  std::string FileOf(size_t bytes) {
    const std::string path = dir_.File("file-" + std::to_string(bytes));
    tqtest::WriteFile(path, std::string(bytes, 'x'));
    return path;
  }
};

TEST_F(StreamBufferTest, FileBeingReadGetsItsSizeInPagesUpTo64KiB) {
  // Sizes round up to whole 4 KiB pages, with one page as the minimum and 64 KiB as the cap: 0
  // bytes still gets 4 KiB, 4097 bytes gets 8 KiB, and 1000 KiB gets 64 KiB.
  const struct {
    size_t fileBytes;
    size_t bufferBytes;
  } cases[] = {
      {0, 4 * kKiB},          {1, 4 * kKiB},
      {4 * kKiB, 4 * kKiB},   {4 * kKiB + 1, 8 * kKiB},
      {60 * kKiB, 60 * kKiB}, {64 * kKiB - 1, 64 * kKiB},
      {64 * kKiB, 64 * kKiB}, {1000 * kKiB, 64 * kKiB},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.fileBytes);
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Open(FileOf(row.fileBytes)), 0);
    EXPECT_EQ(tqindex::port::SuppliedBufferBytes(file.mFile), row.bufferBytes);
  }
}

TEST_F(StreamBufferTest, FileBeingWrittenGetsTheWritingBuffer) {
  // Unlike reading, the size already on disk must not matter here.
  for (size_t fileBytes : {size_t{0}, size_t{10}, 1000 * kKiB}) {
    SCOPED_TRACE(fileBytes);
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create(FileOf(fileBytes)), 0);
    EXPECT_EQ(tqindex::port::SuppliedBufferBytes(file.mFile), tqindex::kWritingStreamBuffer);
  }
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create(dir_.File("missing")), 0);
  EXPECT_EQ(tqindex::port::SuppliedBufferBytes(file.mFile), tqindex::kWritingStreamBuffer);
}

// Heap bytes in use; under a sanitizer's allocator, which keeps its own
// books, the leak check at exit stands in for this.
size_t HeapInUse() { return mallinfo2().uordblks; }

TEST_F(StreamBufferTest, BufferGoesWithTheStreamOnEveryPath) {
  // Far above the 64 KiB cap, so Open takes the largest reading buffer. The 8 bytes that each
  // write round appends do not change that.
  const std::string big = FileOf(1000 * kKiB);
  const std::string missing = dir_.File("no/such/file");
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and receive both paths as
    // arguments.
    void (*use)(const std::string& path, const std::string& missing);
  } paths[] = {
      {"Open, Close",
       [](const std::string& path, const std::string&) {
         TQIndexMetaDataFile file;
         file.Open(path);
         file.Close();
       }},
      {"Create, writes, Close",
       [](const std::string& path, const std::string&) {
         TQIndexMetaDataFile file;
         file.Create(path);
         file.GoToEnd();
         file.WriteRecord("k", "v");
         file.Close();
       }},
      {"destructor",
       [](const std::string& path, const std::string&) {
         // No Close here: the stream has been read from, and leaving the scope must release it
         // with its buffer.
         TQIndexMetaDataFile file;
         file.Open(path);
         file.ReadLine();
       }},
      {"Open, then Create on the open object",
       [](const std::string& path, const std::string&) {
         // Two streams pass through one object, so the first buffer must go when Create replaces
         // it.
         TQIndexMetaDataFile file;
         file.Open(path);
         file.Create(path);
       }},
      {"Create, then a failed Open",
       [](const std::string& path, const std::string& missing) {
         TQIndexMetaDataFile file;
         file.Create(path);
         file.Open(missing);
       }},
  };
  for (const auto& row : paths) {
    SCOPED_TRACE(row.name);
    row.use(big, missing);  // the allocator's own blocks for the first stream
    const size_t before = HeapInUse();
    // The limit below allows about 1310 bytes per round (65536 / 50), so losing even a single 4
    // KiB page each time, 200 KiB in all, fails the test.
    for (int i = 0; i < 50; ++i) row.use(big, missing);
    // Fifty lost buffers would be 3 MiB.
    EXPECT_LT(HeapInUse(), before + 64 * kKiB);
  }
}

}  // namespace
