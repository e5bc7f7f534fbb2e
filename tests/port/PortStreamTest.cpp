// The platform layer's reading of a stream's state against what the stream
// then does: the buffer found for freeing after the close, the position a
// stream reports after bytes went past it, and the bytes it holds to write.
// A C library that the layer misreads fails here rather than by freeing a
// buffer twice or losing one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"

namespace {

constexpr size_t kGivenBytes = 16 * 1024;

class PortStreamTest : public ::testing::Test {
 protected:
  // A stream on a file of 10,000 bytes, opened for reading and writing.
  FILE* OpenStream() {
    tqtest::WriteFile(path_, std::string(10000, 'x'));
    return tqindex::port::OpenFile(path_.c_str(), "r+");
  }

  tqtest::TempDir dir_;
  const std::string path_ = dir_.File("stream");
};

// Whether this build supplies stream buffers at all.
bool SuppliesBuffers() {
  FILE* probe = std::tmpfile();
  const bool supplied = tqindex::port::SupplyStreamBuffer(probe, 4096);
  tqindex::port::CloseStreamAndBuffer(probe);
  return supplied;
}

bool ReadOne(FILE* stream) { return std::fgetc(stream) == 'x'; }
bool Give(FILE* stream, char* given) {
  return std::setvbuf(stream, given, _IOFBF, kGivenBytes) == 0;
}

TEST_F(PortStreamTest, SuppliedBufferIsFoundOnlyWhereItWasGiven) {
  if (!SuppliesBuffers()) GTEST_SKIP() << "streams keep the system library's own buffer here";
  const struct {
    const char* state;
    bool (*prepare)(FILE* stream, char* given);
    bool found;
  } cases[] = {
      {"nothing done yet", [](FILE*, char*) { return true; }, false},
      {"the C library's own, after a read", [](FILE* s, char*) { return ReadOne(s); }, false},
      {"the C library's own, asked for",
       [](FILE* s, char*) { return std::setvbuf(s, nullptr, _IOFBF, 8192) == 0 && ReadOne(s); },
       false},
      {"unbuffered",
       [](FILE* s, char*) { return std::setvbuf(s, nullptr, _IONBF, 0) == 0 && ReadOne(s); },
       false},
      {"given, untouched", [](FILE* s, char* g) { return Give(s, g); }, true},
      {"given, after a read", [](FILE* s, char* g) { return Give(s, g) && ReadOne(s); }, true},
      {"given, after a write and a seek",
       [](FILE* s, char* g) {
         return Give(s, g) && ReadOne(s) && std::fputs("ab", s) >= 0 &&
                std::fseek(s, 5000, SEEK_SET) == 0;
       },
       true},
  };
  std::vector<char> given(kGivenBytes);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.state);
    FILE* stream = OpenStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(row.prepare(stream, given.data()));
    EXPECT_EQ(tqindex::port::SuppliedBuffer(stream), row.found ? given.data() : nullptr);
    EXPECT_EQ(tqindex::port::SuppliedBufferBytes(stream), row.found ? kGivenBytes : 0);
    // The given buffer is the test's own, so the stream is closed plainly.
    EXPECT_EQ(std::fclose(stream), 0);
  }
}

TEST_F(PortStreamTest, ForgetOffsetMakesTheStreamAskTheKernel) {
  FILE* stream = OpenStream();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(tqindex::port::SeekFile(stream, 0, SEEK_END), 0);
  const int descriptor = fileno(stream);
  ASSERT_EQ(write(descriptor, "past", 4), 4);
  errno = EIO;
  tqindex::port::ForgetOffset(stream);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(tqindex::port::TellFile(stream), 10004);

  ASSERT_GE(std::fputs("mine", stream), 0);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(tqtest::ReadFile(path_), std::string(10000, 'x') + "pastmine");
}

TEST_F(PortStreamTest, PendingBytesAreCountedAndDropped) {
  if (!tqindex::port::kWriteAreaKnown) GTEST_SKIP() << "the stream's write buffer is out of reach";
  FILE* stream = OpenStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(tqindex::port::PendingBytes(stream), 0u);
  ASSERT_GE(std::fputs("abc", stream), 0);
  EXPECT_EQ(tqindex::port::PendingBytes(stream), 3u);
  tqindex::port::DiscardPending(stream);
  EXPECT_EQ(tqindex::port::PendingBytes(stream), 0u);
  ASSERT_GE(std::fputs("de", stream), 0);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(tqtest::ReadFile(path_), "de" + std::string(9998, 'x'));
}

}  // namespace
