// Opening, creating, positioning and closing the record file, and what the
// reads do without a stream or on one that fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"
#include "common/StreamBufferSizes.h"
#include "port/Port.h"

namespace {

using tqtest::Debug;
using tqtest::LogLine;
using Log = std::vector<LogLine>;

// Two whole records, a then b. Each takes 8 bytes: a one-letter key and a one-letter value, plus
// the two signs and two line ends. No record has the key c, so a search for it runs to the end of
// the file.
const char kRecords[] = "-a\r\n+x\r\n-b\r\n+y\r\n";

// Builds the text that a failed Open or Create logs: the words, the path, then the errno number.
// With "open file" and ENOENT, which is 2 on Linux, it ends in "error 2".
std::string ErrorText(const std::string& format, const std::string& path, int error) {
  return format + " " + path + " error " + std::to_string(error);
}

// The test framework builds a new fixture for each test, so every test starts with no stream, open
// mode 0 and find status 0. As a member of the derived class, file_ is destroyed before the
// inherited folder and log.
class RecordFileTest : public tqtest::FileTest {
 protected:
  // The line that the last ReadLine left in the buffer, with its sign but without the line end:
  // "-a\r\n" comes back as "-a".
  std::string Buffer() const { return tqtest::BufferText(file_); }

  TQIndexMetaDataFile file_;
};

TEST_F(RecordFileTest, CreateMakesAMissingFileEmpty) {
  const std::string path = dir_.File("new");
  EXPECT_EQ(file_.Create(path), 0);
  // The mode is 0 until a first success, 1 after Open and 2 after Create. It tells how the file
  // was last opened, not that it is open now.
  EXPECT_EQ(file_.mOpenMode, 2);
  // At the end of the file ReadLine gives -1 and logs nothing, while a failed read gives -1000 and
  // a log line.
  EXPECT_EQ(file_.ReadLine(), -1);
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(tqtest::ReadFile(path), "");
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(RecordFileTest, CreateKeepsAnExistingFileAndStartsAtItsFirstByte) {
  const std::string path = dir_.FileWith("old", kRecords);
  ASSERT_EQ(file_.Create(path), 0);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "-a");
  EXPECT_EQ(file_.Close(), 0);
  // A second Create with no read or write in between shows that opening alone does not empty the
  // file.
  ASSERT_EQ(file_.Create(path), 0);
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(tqtest::ReadFile(path), kRecords);
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(RecordFileTest, FailedCreateLogsTheLastErrorAndKeepsTheMode) {
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0700), 0);
  // The exclusive create does not follow a symbolic link, so a dangling one
  // fails instead of making its target.
  ASSERT_EQ(symlink(dir_.File("target").c_str(), dir_.File("dangling").c_str()), 0);
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {dir_.File("missing/new"), ENOENT},
      {dir_.File("folder"), EISDIR},
      {dir_.File("dangling"), ENOENT},
  };
  const std::string readable = dir_.FileWith("readable", kRecords);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    // Starting each case from a successful Open sets mode 1 and leaves a stream open. The checks
    // below can then tell that a failed Create has closed the old stream yet left the mode at 1,
    // not 2.
    ASSERT_EQ(file_.Open(readable), 0);
    log_.Clear();
    EXPECT_EQ(file_.Create(row.path), -1000);
    EXPECT_EQ(log_.Lines(), Log{Debug("TQIndexMetaDataFile::Create",
                                      ErrorText("create file", row.path, row.error))});
    EXPECT_EQ(file_.mFile, nullptr);
    EXPECT_EQ(file_.mOpenMode, 1);
  }
  EXPECT_FALSE(tqtest::FileExists(dir_.File("target")));
}

TEST_F(RecordFileTest, FailedOpenLogsThePathAndErrorAndKeepsTheMode) {
  const std::string missing = dir_.File("missing");
  const Log expected = {
      Debug("TQIndexMetaDataFile::Open", ErrorText("open file", missing, ENOENT))};
  // A failed Open gives -100, where a failed Create gives -1000, so a caller can tell the two
  // apart by the result.
  EXPECT_EQ(file_.Open(missing), -100);
  EXPECT_EQ(log_.Lines(), expected);
  EXPECT_EQ(file_.mOpenMode, 0);

  // The second round starts from mode 2 with an open stream, to show that the failure keeps
  // whatever mode was there and not just the initial 0.
  ASSERT_EQ(file_.Create(dir_.File("made")), 0);
  log_.Clear();
  EXPECT_EQ(file_.Open(missing), -100);
  EXPECT_EQ(log_.Lines(), expected);
  EXPECT_EQ(file_.mFile, nullptr);
  EXPECT_EQ(file_.mOpenMode, 2);
}

TEST_F(RecordFileTest, OpenAndCreateCloseAnOpenStreamFirst) {
  // The test process has other descriptors open, so the checks compare with this count instead of
  // a fixed number.
  const int before = tqtest::OpenDescriptorCount();
  const std::string first = dir_.File("first");
  ASSERT_EQ(file_.Create(first), 0);
  // The result is the record's size in bytes: 1 for the key, 1 for the value and 6 for signs and
  // line ends.
  ASSERT_EQ(file_.WriteRecord("k", "v"), 8);
  ASSERT_EQ(file_.Open(dir_.FileWith("second", "-s\r\n")), 0);
  // Closing the first stream wrote out its record.
  EXPECT_EQ(tqtest::ReadFile(first), "-k\r\n+v\r\n");
  EXPECT_EQ(tqtest::OpenDescriptorCount(), before + 1);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "-s");

  ASSERT_EQ(file_.Create(first), 0);
  EXPECT_EQ(tqtest::OpenDescriptorCount(), before + 1);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "-k");
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(tqtest::OpenDescriptorCount(), before);
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(RecordFileTest, GoToEndOnAFifoFailsAndKeepsTheStream) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for both reading and writing does not wait for another process on Linux, so a
  // single thread can set this up.
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "-a\r\n", 4), 4);
  ASSERT_EQ(file_.Create(fifo), 0);
  // The close has to come after Create: a pipe drops its unread bytes once its last descriptor is
  // closed, and the line read below would be lost.
  close(writer);

  // A failed seek gives -1 and leaves the stream usable, unlike the -1000 for having no stream at
  // all. The line waiting in the pipe can still be read afterwards.
  EXPECT_EQ(file_.GoToEnd(), -1);
  EXPECT_EQ(log_.Lines(),
            Log{Debug("TQIndexMetaDataFile::GoToEnd",
                      "Error " + std::to_string(ESPIPE) + " seeking to end of file")});
  ASSERT_NE(file_.mFile, nullptr);
  ASSERT_EQ(file_.ReadLine(), 0);
  EXPECT_EQ(Buffer(), "-a");
}

TEST_F(RecordFileTest, CloseWithoutStreamDoesNothing) {
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(file_.Close(), 0);
  ASSERT_EQ(file_.Open(dir_.FileWith("records", kRecords)), 0);
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(file_.mFile, nullptr);
  EXPECT_EQ(file_.mOpenMode, 1);
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(log_.Lines(), Log{});
}

// /dev/full takes the buffered records only to refuse them when they are
// written out at the close, which says how many it lost where it can see
// the stream's buffer.
const std::string kDiskFull = "close file error " + std::to_string(ENOSPC);

Log CloseFailure(const char* function) {
  const std::string lost =
      "1 records confirmed by WriteRecord were not written: " + std::string(std::strerror(ENOSPC));
  if (!tqindex::port::kWriteAreaKnown) return {Debug(function, kDiskFull)};
  return {tqtest::Error(function, lost), Debug(function, kDiskFull)};
}

TEST_F(RecordFileTest, CloseReportsRecordsThatCouldNotBeWritten) {
  ASSERT_EQ(file_.Create("/dev/full"), 0);
  ASSERT_EQ(file_.WriteRecord("k", "v"), 8);
  EXPECT_EQ(file_.Close(), -1000);
  EXPECT_EQ(log_.Lines(), CloseFailure("TQIndexMetaDataFile::Close"));
  EXPECT_EQ(file_.mFile, nullptr);
  EXPECT_EQ(file_.mOpenMode, 2);
  log_.Clear();
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(log_.Lines(), Log{});
}

TEST_F(RecordFileTest, DestructorReportsRecordsThatCouldNotBeWritten) {
  {
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create("/dev/full"), 0);
    ASSERT_EQ(file.WriteRecord("k", "v"), 8);
  }
  EXPECT_EQ(log_.Lines(), CloseFailure("TQIndexMetaDataFile::~TQIndexMetaDataFile"));
}

// Linux opens a directory for reading, and the first read of it fails.
TEST_F(RecordFileTest, ReadErrorFailsEveryRead) {
  ASSERT_EQ(file_.Open(dir_.path()), 0);
  const Log readError = {
      Debug("TQIndexMetaDataFile::ReadLine", "fgets failed errno " + std::to_string(EISDIR))};
  EXPECT_EQ(file_.ReadLine(), -1000);
  EXPECT_EQ(log_.Lines(), readError);

  // The strings start out filled so that the checks after both calls can show that a failed read
  // leaves the caller's key and value as they were.
  std::string key = "key", value = "value";
  log_.Clear();
  EXPECT_EQ(file_.GetFirst(key, value), -1000);
  EXPECT_EQ(log_.Lines(), readError);
  log_.Clear();
  EXPECT_EQ(file_.GetNext(key, value), -1000);
  EXPECT_EQ(log_.Lines(), readError);
  EXPECT_EQ(key, "key");
  EXPECT_EQ(value, "value");

  log_.Clear();
  EXPECT_EQ(file_.Find("a"), nullptr);
  // Find returns null for a missing key and for a failed read alike; the status tells them apart,
  // -1 for the first and -1000 for the second.
  EXPECT_EQ(file_.mFindStatus, -1000);
  EXPECT_EQ(log_.Lines(), readError);
}

// The caller reads errno after the result: the log line and any cleanup
// between the failed system call and the return leave it alone.
TEST_F(RecordFileTest, FailedSystemCallsLeaveTheirErrno) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  struct Case {
    const char* what;
    // Each call does its own setup and returns 1 if that fails. No row expects 1, so a broken
    // setup cannot pass for the failure under test.
    std::function<int(TQIndexMetaDataFile&)> call;
    int result;
    int error;
  };
  const Case cases[] = {
      {"Open of a missing file",
       [&](TQIndexMetaDataFile& f) { return f.Open(dir_.File("missing")); }, -100, ENOENT},
      {"Create in a missing folder",
       [&](TQIndexMetaDataFile& f) { return f.Create(dir_.File("missing/new")); }, -1000, ENOENT},
      {"GoToEnd on a FIFO",
       [&](TQIndexMetaDataFile& f) { return f.Create(fifo) == 0 ? f.GoToEnd() : 1; }, -1, ESPIPE},
      {"ReadLine of a directory",
       [&](TQIndexMetaDataFile& f) { return f.Open(dir_.path()) == 0 ? f.ReadLine() : 1; }, -1000,
       EISDIR},
      {"Close of records the disk cannot take",
       [](TQIndexMetaDataFile& f) {
         return f.Create("/dev/full") == 0 && f.WriteRecord("k", "v") == 8 ? f.Close() : 1;
       },
       -1000, ENOSPC},
      {"WriteRecord the stream refuses",
       [](TQIndexMetaDataFile& f) {
         // The value alone fills the stream's buffer and the key and signs come on top, so bytes
         // must go to the device during WriteRecord. A short record would stay in the buffer and
         // fail only at Close, as in the row above.
         return f.Create("/dev/full") == 0
                    ? f.WriteRecord("k", std::string(tqindex::kWritingStreamBuffer, 'v'))
                    : 1;
       },
       -1, ENOSPC},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    TQIndexMetaDataFile file;
    // Cleared for each row, so that an error number left by an earlier one, such as the ENOENT
    // that two rows share, cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(row.call(file), row.result);
    EXPECT_EQ(errno, row.error);
  }
  close(writer);
}

TEST_F(RecordFileTest, ReadsWithoutStreamFailBeforeTouchingTheBuffer) {
  std::string key, value;
  struct Case {
    const char* function;
    std::function<int(TQIndexMetaDataFile&)> call;
  };
  const Case cases[] = {
      {"TQIndexMetaDataFile::GoToEnd", [](TQIndexMetaDataFile& f) { return f.GoToEnd(); }},
      {"TQIndexMetaDataFile::ReadLine", [](TQIndexMetaDataFile& f) { return f.ReadLine(); }},
      {"TQIndexMetaDataFile::GetFirst",
       [&](TQIndexMetaDataFile& f) { return f.GetFirst(key, value); }},
      {"TQIndexMetaDataFile::GetNext",
       [&](TQIndexMetaDataFile& f) { return f.GetNext(key, value); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.function);
    TQIndexMetaDataFile file;
    log_.Clear();
    EXPECT_EQ(row.call(file), -1000);
    EXPECT_EQ(log_.Lines(), Log{Debug(row.function, "no open file")});
    // A new object has no buffer, and it still has none after the call: the check for a stream
    // comes before any allocation.
    EXPECT_EQ(file.mBuffer, nullptr);
    EXPECT_EQ(file.mSize, 0);
  }
}

TEST_F(RecordFileTest, FindWithoutStreamFindsNothingAndKeepsTheStatus) {
  EXPECT_EQ(file_.mFindStatus, 0);
  EXPECT_EQ(file_.Find("a"), nullptr);
  EXPECT_EQ(file_.mFindStatus, 0);
  EXPECT_EQ(file_.mBuffer, nullptr);

  ASSERT_EQ(file_.Open(dir_.FileWith("records", kRecords)), 0);
  EXPECT_EQ(file_.Find("c"), nullptr);
  EXPECT_EQ(file_.mFindStatus, -1);
  EXPECT_EQ(file_.Close(), 0);
  // The file does hold the key a, so the null comes from the closed stream. The status stays at
  // the -1 of the search for c, and no log line is written, unlike the other reads without a
  // stream.
  EXPECT_EQ(file_.Find("a"), nullptr);
  EXPECT_EQ(file_.mFindStatus, -1);
  EXPECT_EQ(log_.Lines(), Log{});
}

}  // namespace
