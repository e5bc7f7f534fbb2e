// The line reader: line ends, zero bytes, the growth of the line buffer, and
// what is left when memory for it runs out.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

using tqtest::Debug;
using tqtest::LogLine;
using Log = std::vector<LogLine>;

const char kReadLine[] = "TQIndexMetaDataFile::ReadLine";
const char kIncreaseBuffer[] = "TQIndexMetaDataFile::IncreaseBuffer";

const char kUnstaged[] = "unstaged";

// The largest mSize whose block still fits the 32-bit counts.
constexpr int kLargestSize = INT_MAX - 1023;

// `length` bytes of a pattern whose period does not divide 1024, so that a
// piece read twice or skipped at a growth step shows in the text.
std::string Text(size_t length) {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i) text[i] = kAlphabet[i % (sizeof kAlphabet - 1)];
  return text;
}

// Every block holds mSize bytes and 100 bytes of slack.
void ExpectBlockFitsSize(const TQIndexMetaDataFile& file) {
  ASSERT_NE(file.mBuffer, nullptr);
  EXPECT_GE(malloc_usable_size(file.mBuffer), static_cast<size_t>(file.mSize) + 100);
}

class LineReaderTest : public tqtest::FileTest {
 protected:
  int OpenWith(const std::string& bytes) { return file_.Open(dir_.NewFileWith(bytes)); }
  std::string Buffer() const { return tqtest::BufferText(file_); }

  TQIndexMetaDataFile file_;
};

TEST_F(LineReaderTest, FirstReadOfAnEmptyFileMakesTheFirstBufferAndEndsQuietly) {
  ASSERT_EQ(OpenWith(""), 0);
  EXPECT_EQ(file_.mBuffer, nullptr);
  EXPECT_EQ(file_.ReadLine(), -1);
  EXPECT_EQ(file_.mSize, 1024);
  ExpectBlockFitsSize(file_);
  EXPECT_EQ(file_.ReadLine(), -1);
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(LineReaderTest, LineEndsAreRemovedAndInnerCarriageReturnsKept) {
  ASSERT_EQ(OpenWith("lf\ncrlf\r\ncrcrlf\r\r\na\rb\r\n\r\n\n\rlast"), 0);
  // "\n\r" is an empty line followed by a line that starts with CR.
  const std::vector<std::string> expected = {"lf", "crlf", "crcrlf", "a\rb", "", "", "\rlast"};
  for (const std::string& text : expected) {
    ASSERT_EQ(file_.ReadLine(), 0) << "before " << testing::PrintToString(text);
    EXPECT_EQ(Buffer(), text);
  }
  EXPECT_EQ(file_.ReadLine(), -1);
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(LineReaderTest, ZeroFirstByteEndsReadingEvenWithLinesAfterIt) {
  ASSERT_EQ(OpenWith(std::string("-k\r\n\0rest\r\n-l\r\n", 15)), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(file_.ReadLine(), -1);
  EXPECT_EQ(log_.Lines(), Log{Debug(kReadLine, "File ends with empty line")});
  // The stream stands past the bytes of that line.
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "-l");
}

TEST_F(LineReaderTest, ZeroByteInsideALineCutsItsText) {
  ASSERT_EQ(OpenWith(std::string("ab\0cd\r\nnext\r\n", 13)), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "ab");
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "next");
  EXPECT_EQ(log_.Lines(), Log{});
}

// The zero byte lands on the last data byte of the first buffer: the buffer
// is full, so the line goes on and its rest is not taken for another line.
TEST_F(LineReaderTest, ZeroByteWhereTheBufferFillsDoesNotSplitTheLine) {
  std::string line = Text(2000);
  line[1022] = '\0';
  ASSERT_EQ(OpenWith(line + "\r\nnext\r\n"), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), Text(1022));
  EXPECT_EQ(file_.mSize, 2048);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "next");
  EXPECT_EQ(log_.Lines(), Log{});
}

// A line of n bytes, its end included, needs the smallest mSize that is a
// multiple of 1024 and at least n + 2; a last line without LF the same.
struct GrowthCase {
  size_t textLength;
  const char* end;
  int size;  // mSize after the line
};

const GrowthCase kGrowthCases[] = {
    {1021, "\n", 1024},    // 1022 bytes: one pass
    {1020, "\r\n", 1024},  // 1022 bytes: one pass
    {1022, "\n", 2048},    // 1023 bytes: the LF lands on the fill mark
    {1021, "\r\n", 2048},  // the same with CR LF
    {1022, "\r\n", 2048},  // the CR lands on the fill mark, the LF comes after the growth
    {1022, "", 1024},      // last line without LF, one pass
    {1023, "", 2048},      // last line without LF that fills the first buffer exactly
    {2046, "\n", 3072},    // the fill mark reached again after one growth step
    {2047, "", 3072},      // and without LF: the end of the file ends the line
    {4093, "\r\n", 5120},  // 4 * 1024 - 1 bytes: four growth steps
    {5116, "\r\n", 5120},  // 5 * 1024 - 2 bytes: still four
    {5117, "\r\n", 6144},  // one byte more: five
};

TEST_F(LineReaderTest, LongLinesGrowTheBufferInStepsAndComeBackWhole) {
  for (const GrowthCase& row : kGrowthCases) {
    const bool endsWithLineFeed = *row.end != '\0';
    for (bool followed : {false, true}) {
      if (followed && !endsWithLineFeed) continue;
      SCOPED_TRACE(testing::Message() << row.textLength << " bytes of text, end "
                                      << testing::PrintToString(std::string(row.end))
                                      << (followed ? ", followed by a short line" : ""));
      const std::string text = Text(row.textLength);
      TQIndexMetaDataFile file;
      ASSERT_EQ(file.Open(dir_.NewFileWith(text + row.end + (followed ? "tail\r\n" : ""))), 0);

      ASSERT_EQ(file.ReadLine(), 0);
      EXPECT_EQ(tqtest::BufferText(file), text);
      EXPECT_EQ(file.mSize, row.size);
      ExpectBlockFitsSize(file);
      if (followed) {
        ASSERT_EQ(file.ReadLine(), 0);
        EXPECT_EQ(tqtest::BufferText(file), "tail");
      }
      EXPECT_EQ(file.ReadLine(), -1);
      EXPECT_EQ(file.mSize, row.size);
      EXPECT_EQ(log_.Lines(), Log{});
    }
  }
}

TEST_F(LineReaderTest, GrownBufferServesTheNextFile) {
  ASSERT_EQ(OpenWith(Text(5000) + "\r\n"), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  ASSERT_EQ(file_.mSize, 5120);
  EXPECT_EQ(file_.Close(), 0);
  ASSERT_EQ(OpenWith("short\r\n"), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "short");
  EXPECT_EQ(file_.mSize, 5120);
}

// A pipe cannot seek back, so a long line must be read on from where the
// buffer filled up.
TEST_F(LineReaderTest, LongLinesComeWholeFromAPipe) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const std::string bytes = Text(3000) + "\r\n" + Text(3069) + "\r\n" + "tail";
  ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(file_.Open(fifo), 0);
  close(writer);

  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), Text(3000));
  EXPECT_EQ(file_.mSize, 3072);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), Text(3069));
  EXPECT_EQ(file_.mSize, 4096);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "tail");
  EXPECT_EQ(file_.ReadLine(), -1);
  EXPECT_EQ(log_.Lines(), Log{});
}

// Natively this takes a fraction of a second, under emulation about one.
TEST_F(LineReaderTest, LineOf64MiBReadsBackWhole) {
  const size_t length = size_t{64} << 20;
  const std::string path = dir_.File("long");
  {
    const std::string text = Text(length);
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, length, out), length);
    ASSERT_GT(fputs("\r\ntail\r\n", out), 0);
    ASSERT_EQ(fclose(out), 0);
  }
  ASSERT_EQ(file_.Open(path), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(file_.mSize, static_cast<int>(length) + 1024);
  // The rest of the file bounds the block's growth: it holds the line, not
  // the twice as large block that doubling would have reached.
  EXPECT_LT(malloc_usable_size(file_.mBuffer), length + length / 8);
  ASSERT_EQ(strlen(file_.mBuffer), length);
  EXPECT_TRUE(Text(length) == file_.mBuffer) << "the text differs";
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "tail");
  EXPECT_EQ(file_.mSize, static_cast<int>(length) + 1024);
  EXPECT_EQ(log_.Lines(), Log{});
}

struct SizeCase {
  int wanted;
  int size;
};

TEST_F(LineReaderTest, IncreaseBufferOnANewObjectRoundsUpToSteps) {
  const SizeCase cases[] = {{0, 1024},    {-1, 1024},   {INT_MIN, 1024}, {1, 1024},
                            {1024, 1024}, {1025, 2048}, {3000, 3072}};
  for (const SizeCase& row : cases) {
    SCOPED_TRACE(testing::Message() << "wanted " << row.wanted);
    TQIndexMetaDataFile file;
    EXPECT_EQ(file.IncreaseBuffer(row.wanted), 0);
    EXPECT_EQ(file.mSize, row.size);
    ExpectBlockFitsSize(file);
  }
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(LineReaderTest, IncreaseBufferNeverShrinksAndStepsOnFromTheCurrentSize) {
  ASSERT_EQ(file_.IncreaseBuffer(1025), 0);
  const SizeCase steps[] = {{1, 2048},    {2048, 2048}, {0, 3072},   {5000, 5120},
                            {3000, 5120}, {-3, 6144},   {6144, 6144}};
  for (const SizeCase& row : steps) {
    SCOPED_TRACE(testing::Message() << "wanted " << row.wanted);
    EXPECT_EQ(file_.IncreaseBuffer(row.wanted), 0);
    EXPECT_EQ(file_.mSize, row.size);
    ExpectBlockFitsSize(file_);
  }
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(LineReaderTest, IncreaseBufferKeepsTheTextWhenTheBlockMoves) {
  ASSERT_EQ(file_.IncreaseBuffer(0), 0);
  const std::string text = Text(1023);
  memcpy(file_.mBuffer, text.c_str(), text.size() + 1);
  ASSERT_EQ(file_.IncreaseBuffer(8 << 20), 0);
  EXPECT_EQ(file_.mSize, 8 << 20);
  EXPECT_EQ(Buffer(), text);
}

TEST_F(LineReaderTest, IncreaseBufferRefusesSizesBeyond32BitsAndChangesNothing) {
  ASSERT_EQ(file_.IncreaseBuffer(5000), 0);
  char* const block = file_.mBuffer;
  for (int wanted : {kLargestSize + 1, INT_MAX}) {
    SCOPED_TRACE(testing::Message() << "wanted " << wanted);
    log_.Clear();
    EXPECT_EQ(file_.IncreaseBuffer(wanted), -1000);
    EXPECT_EQ(log_.Lines(), Log{Debug(kIncreaseBuffer, "Out of memory, mSize 5120")});
    EXPECT_EQ(file_.mSize, 5120);
    EXPECT_EQ(file_.mBuffer, block);
  }
}

// Runs `body` in a child process; it appends a description of every check
// that failed to its report. Returns the child's report, or why it gave none.
std::string ReportFromChild(const std::function<void(std::string& report)>& body) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(channel[0]);
    std::string report;
    body(report);
    const ssize_t written = write(channel[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string report;
  char chunk[512];
  ssize_t got;
  while ((got = read(channel[0], chunk, sizeof chunk)) > 0) report.append(chunk, got);
  close(channel[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return report + "waitpid failed";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    report += "child ended with status " + std::to_string(status);
  return report;
}

bool CanAllocate(size_t bytes) {
  void* block = malloc(bytes);
  free(block);
  return block != nullptr;
}

void Check(std::string& report, bool held, const std::string& what) {
  if (!held) report += "failed: " + what + "\n";
}

std::string Describe(const Log& lines) {
  std::string text;
  for (const LogLine& line : lines) text += "  " + testing::PrintToString(line) + "\n";
  return text.empty() ? "  (no log line)\n" : text;
}

// The allocation fails under a lowered RLIMIT_AS natively and, under
// qemu-user, which ignores that limit, in a guest address space bounded by
// QEMU_RESERVED_VA (the cross build's tests get 1.5 GiB).
TEST_F(LineReaderTest, FailedAllocationLosesTheBufferAndLaterReadsFail) {
  if (tqtest::UnderSanitizer())
    GTEST_SKIP() << "allocation failures cannot be staged under a sanitizer";
  ASSERT_EQ(OpenWith("-k\r\n+v\r\n"), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  const std::string report = ReportFromChild([this](std::string& report) {
    // Only the soft limit is lowered, so that it can be raised again.
    struct rlimit original;
    Check(report, getrlimit(RLIMIT_AS, &original) == 0, "getrlimit");
    struct rlimit lowered = original;
    lowered.rlim_cur = rlim_t{1} << 30;
    Check(report, setrlimit(RLIMIT_AS, &lowered) == 0, "setrlimit");
    if (CanAllocate(static_cast<size_t>(kLargestSize) + 100)) {
      report = kUnstaged;
      return;
    }
    log_.Clear();
    const std::string lost = "mSize " + std::to_string(kLargestSize);

    Check(report, file_.IncreaseBuffer(kLargestSize) == -1000, "IncreaseBuffer gives -1000");
    Check(report, file_.mBuffer == nullptr, "mBuffer is null");
    Check(report, file_.mSize == kLargestSize,
          "mSize is the failed size, not " + std::to_string(file_.mSize));
    Check(report, log_.Lines() == Log{Debug(kIncreaseBuffer, "Out of memory, " + lost)},
          "the log of the failed allocation:\n" + Describe(log_.Lines()));

    for (int read = 0; read < 2; ++read) {
      log_.Clear();
      Check(report, file_.ReadLine() == -1000, "ReadLine gives -1000");
      Check(report, log_.Lines() == Log{Debug(kReadLine, "No buffer, " + lost)},
            "the log of ReadLine without buffer:\n" + Describe(log_.Lines()));
    }

    // A wanted size within mSize must not pass for success without a block.
    log_.Clear();
    Check(report, file_.IncreaseBuffer(1) == -1000, "IncreaseBuffer(1) gives -1000");
    Check(report, file_.mBuffer == nullptr, "mBuffer stays null");
    Check(report, log_.Lines() == Log{Debug(kIncreaseBuffer, "Out of memory, " + lost)},
          "the log of the second attempt:\n" + Describe(log_.Lines()));

    // One more step would leave the 32-bit range.
    log_.Clear();
    Check(report, file_.IncreaseBuffer(0) == -1000, "IncreaseBuffer(0) gives -1000");
    Check(report, file_.mSize == kLargestSize, "mSize unchanged by the refused step");
    Check(report, log_.Lines() == Log{Debug(kIncreaseBuffer, "Out of memory, " + lost)},
          "the log of the refused step:\n" + Describe(log_.Lines()));

    // With the memory back, a wanted size within mSize makes the block again.
    // Under qemu-user the guest's address space stays bounded, so this part
    // runs natively only.
    Check(report, setrlimit(RLIMIT_AS, &original) == 0, "setrlimit back");
    if (!CanAllocate(static_cast<size_t>(kLargestSize) + 100)) return;
    log_.Clear();
    Check(report, file_.IncreaseBuffer(1) == 0, "IncreaseBuffer(1) gives 0 with memory back");
    Check(report, file_.mBuffer != nullptr, "mBuffer is back");
    Check(report, file_.mSize == kLargestSize, "mSize stays");
    Check(report, file_.ReadLine() == 0 && std::string(file_.mBuffer) == "+v",
          "ReadLine reads on where it stood");
    Check(report, log_.Lines().empty(),
          "no log once the block is back:\n" + Describe(log_.Lines()));
  });
  if (report == kUnstaged && tqtest::UnderEmulator())
    GTEST_SKIP() << "a block of 2 GiB was still granted; set QEMU_RESERVED_VA to 0x60000000";
  if (report == kUnstaged) GTEST_SKIP() << "a block of 2 GiB was granted beyond RLIMIT_AS";
  EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
