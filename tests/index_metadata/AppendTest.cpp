// Appending after GoToEnd: a file that ends inside a record is ended first,
// records reach the file whole at its end whatever others write meanwhile,
// and a stream stops writing after a failed write until the next GoToEnd.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AppendSupport.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"
#include "common/StreamBufferSizes.h"

namespace {

using tqtest::Debug;
using tqtest::LogLine;
using tqtest::LookUp;
using tqtest::Record;
using tqtest::RecordOf;
using tqtest::WalkOf;
using Log = std::vector<LogLine>;

const char kGoToEnd[] = "TQIndexMetaDataFile::GoToEnd";
const char kWriteRecord[] = "TQIndexMetaDataFile::WriteRecord";
const char kStopped[] = "the stream reported an error; append after GoToEnd";

class AppendTest : public tqtest::FileTest {};

std::string RecordBytes(const Record& record) {
  return tqtest::RecordBytes(record.first, record.second);
}

LogLine CutLine(const char* function, size_t bytes, size_t offset) {
  return tqtest::Error(function, "file ended inside a record; cut " + std::to_string(bytes) +
                                     " bytes at offset " + std::to_string(offset) +
                                     " before appending");
}

// The file at `path` read by the reading rules and by `file`: the records
// `expected` in order, and each of `lookedUp` found with its value.
void ExpectReadBack(TQIndexMetaDataFile& file, const std::string& path,
                    const std::vector<Record>& expected, const std::vector<Record>& lookedUp) {
  const std::string bytes = tqtest::ReadFile(path);
  EXPECT_EQ(tqtest::RulesWalk(bytes), expected);
  ASSERT_EQ(file.Open(path), 0);
  EXPECT_EQ(WalkOf(file), expected);
  for (const Record& record : lookedUp) {
    EXPECT_EQ(LookUp(file, record.first), record.second);
    EXPECT_EQ(tqtest::RulesFind(bytes, record.first), record.second);
  }
}

struct Tail {
  const char* name;
  std::string bytes;
  size_t kept;                  // the bytes that GoToEnd keeps
  std::vector<Record> records;  // the whole records among them
};

const std::string kLong(5000, 'k');
const std::string kWhole = "-a\r\n+x\r\n";

const Tail kTails[] = {
    {"a whole record", kWhole, 8, {{"a", "x"}}},
    {"nothing", "", 0, {}},
    {"inside a value line", kWhole + "-b\r\n+yy", 8, {{"a", "x"}}},
    {"after a value line's CR", "-a\r\n+x\r", 0, {}},
    {"inside a key line", kWhole + "-bb", 8, {{"a", "x"}}},
    {"after a key line's CR", kWhole + "-b\r", 8, {{"a", "x"}}},
    {"right after a key line's LF", kWhole + "-b\r\n", 8, {{"a", "x"}}},
    {"after a key line ended by a lone LF", kWhole + "-b\n", 8, {{"a", "x"}}},
    {"after key lines, inside a value line", kWhole + "-b\r\n-c\r\n+z", 8, {{"a", "x"}}},
    {"with a lone LF", kWhole + "\n", 9, {{"a", "x"}}},
    {"with a lone LF only", "\n", 1, {}},
    {"with a line that is neither", kWhole + "note\r\n", 14, {{"a", "x"}}},
    {"inside a line that is neither", kWhole + "no", 8, {{"a", "x"}}},
    {"inside the key line of an empty key", "-", 0, {}},
    {"after two key lines", "-a\r\n-b\r\n", 0, {}},
    {"inside a first line", "+x", 0, {}},
    // The last line spans several of the chunks read back from the end.
    {"inside a long key line", kWhole + "-" + kLong, 8, {{"a", "x"}}},
    {"inside a long value line", kWhole + "-b\r\n+" + kLong, 8, {{"a", "x"}}},
    {"a whole record with a long value",
     "-b\r\n+" + kLong + "\r\n",
     kLong.size() + 7,
     {{"b", kLong}}},
    {"right after a long key line", "-" + kLong + "\r\n", 0, {}},
};

// Zero runs that a power loss leaves behind a file's last data, around the
// sizes of the chunks the tail is read back in and of the first buffer.
const size_t kZeroRuns[] = {0, 1, 2, 3, 1022, 1023, 1024, 1025, 4096, 65536, 1 << 20};

// After Create, GoToEnd (once or twice), WriteRecord and Close, on every
// shape of tail, alone and followed by each zero run: the file holds the
// bytes before the cut unchanged and then the new record; the walk and Find
// of the library and a reader that follows the reading rules see every
// whole record before the cut and the new record once, and no cut record.
// The cut is logged once, by the GoToEnd that made it.
TEST_F(AppendTest, GoToEndCutsWhatAWriteThatNeverCompletedLeft) {
  const Record added = {"new", "record"};
  for (const Tail& tail : kTails) {
    for (size_t zeros : kZeroRuns) {
      const std::string bytes = tail.bytes + std::string(zeros, '\0');
      for (int calls = 1; calls <= 2; ++calls) {
        SCOPED_TRACE(std::string(tail.name) + ", " + std::to_string(zeros) + " zero bytes, " +
                     std::to_string(calls) + " GoToEnd");
        const std::string path = dir_.NewFileWith(bytes);
        log_.Clear();
        TQIndexMetaDataFile file;
        ASSERT_EQ(file.Create(path), 0);
        for (int call = 0; call < calls; ++call) EXPECT_EQ(file.GoToEnd(), 0);
        EXPECT_EQ(file.WriteRecord(added.first, added.second), 15);
        EXPECT_EQ(file.Close(), 0);
        const Log cut = bytes.size() == tail.kept
                            ? Log{}
                            : Log{CutLine(kGoToEnd, bytes.size() - tail.kept, tail.kept)};
        EXPECT_EQ(log_.Lines(), cut);
        const std::string after = tqtest::ReadFile(path);
        ASSERT_EQ(after, bytes.substr(0, tail.kept) + RecordBytes(added));

        std::vector<Record> expected = tail.records;
        expected.push_back(added);
        ExpectReadBack(file, path, expected, expected);
      }
    }
  }
}

// A file of zero bytes only is cut to nothing.
TEST_F(AppendTest, GoToEndCutsAFileOfZerosToNothing) {
  for (size_t zeros : kZeroRuns) {
    if (zeros == 0) continue;
    SCOPED_TRACE(std::to_string(zeros) + " zero bytes");
    const std::string path = dir_.NewFileWith(std::string(zeros, '\0'));
    log_.Clear();
    EXPECT_EQ(tqtest::ReadFile(path).size(), zeros);
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create(path), 0);
    EXPECT_EQ(file.GoToEnd(), 0);
    EXPECT_EQ(file.WriteRecord("k", "v"), 8);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(log_.Lines(), Log{CutLine(kGoToEnd, zeros, 0)});
    EXPECT_EQ(tqtest::ReadFile(path), "-k\r\n+v\r\n");
  }
}

// Streams from Open get one seek and nothing else, on every ending.
TEST_F(AppendTest, GoToEndOnAStreamFromOpenWritesNothing) {
  for (const Tail& tail : kTails) {
    SCOPED_TRACE(tail.name);
    const std::string path = dir_.NewFileWith(tail.bytes);
    log_.Clear();
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Open(path), 0);
    EXPECT_EQ(file.GoToEnd(), 0);
    EXPECT_EQ(file.WriteRecord("k", "v"), -1000);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(tqtest::ReadFile(path), tail.bytes);
    EXPECT_EQ(log_.Lines(), Log{Debug(kWriteRecord, "cannot write to the read-only file.")});
  }
}

// Two objects append to one file in turns, one of them writing through its
// stream buffer across many refills. Each record reaches the file in one
// piece, so none is split by the other's: with records cut at the buffer's
// end, the other's records would land inside them.
TEST_F(AppendTest, RecordsOfTwoAppendersInterleaveWhole) {
  std::vector<Record> written = {RecordOf("first", 20)};
  const std::string path = dir_.NewFileWith(RecordBytes(written[0]));
  std::mt19937 random(7);
  TQIndexMetaDataFile steady;
  ASSERT_EQ(steady.Create(path), 0);
  ASSERT_EQ(steady.GoToEnd(), 0);
  for (int i = 0; i < 300; ++i) {
    // Lengths around the buffer's size, and a few far beyond it.
    const size_t length = i % 50 == 25 ? 300000 + i : 500 + random() % 3000;
    const Record mine = RecordOf("steady-" + std::to_string(i), length);
    ASSERT_EQ(steady.WriteRecord(mine.first, mine.second),
              static_cast<int>(RecordBytes(mine).size()));
    written.push_back(mine);

    const Record other = RecordOf("other-" + std::to_string(i), 10 + i % 7);
    TQIndexMetaDataFile once;
    ASSERT_EQ(once.Create(path), 0);
    ASSERT_EQ(once.GoToEnd(), 0);
    ASSERT_GT(once.WriteRecord(other.first, other.second), 0);
    ASSERT_EQ(once.Close(), 0);
    written.push_back(other);
  }
  ASSERT_EQ(steady.Close(), 0);
  EXPECT_EQ(log_.Lines(), Log{});

  TQIndexMetaDataFile reader;
  ASSERT_EQ(reader.Open(path), 0);
  const tqtest::FileCheck check = tqtest::CheckWalk(reader);
  EXPECT_EQ(check.foreign, std::vector<Record>{});
  EXPECT_EQ(check.cut, std::vector<std::string>{});
  EXPECT_EQ(check.whole.size(), written.size());
  for (const auto& [key, count] : check.whole) EXPECT_EQ(count, 1) << key;
  for (size_t i = 0; i < written.size(); i += 37)
    EXPECT_EQ(LookUp(reader, written[i].first), written[i].second);
}

long long FileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// An appending stream hands the kernel a buffer of whole records at a time:
// none of them is in the file before the buffer is full; then the records
// that filled it are, and the rest come with the next hand-over, whichever
// call makes it.
TEST_F(AppendTest, AppendedRecordsReachTheFileABufferAtATime) {
  struct HandOverCall {
    const char* name;
    std::function<bool(TQIndexMetaDataFile&)> call;
  };
  std::string key, value;
  const HandOverCall calls[] = {
      {"GoToEnd", [](TQIndexMetaDataFile& f) { return f.GoToEnd() == 0; }},
      {"GetFirst", [&](TQIndexMetaDataFile& f) { return f.GetFirst(key, value) == 0; }},
      {"Find", [](TQIndexMetaDataFile& f) { return f.Find("k000000") != nullptr; }},
      {"Close", [](TQIndexMetaDataFile& f) { return f.Close() == 0; }},
  };
  const std::string longValue(1000, 'v');
  const long long recordBytes = static_cast<long long>(RecordBytes({"k000000", longValue}).size());
  const long long filling = static_cast<long long>(tqindex::kWritingStreamBuffer) / recordBytes;
  for (const HandOverCall& c : calls) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string("buffered-") + c.name);
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create(path), 0);
    ASSERT_EQ(file.GoToEnd(), 0);
    char name[16];
    for (long long i = 0; i <= filling; ++i) {
      std::snprintf(name, sizeof name, "k%06lld", i);
      ASSERT_EQ(file.WriteRecord(name, longValue), recordBytes);
      ASSERT_EQ(FileSize(path), i < filling ? 0 : filling * recordBytes) << "record " << i;
    }
    ASSERT_TRUE(c.call(file));
    EXPECT_EQ(FileSize(path), (filling + 1) * recordBytes);
  }
  EXPECT_EQ(log_.Lines(), Log{});
}

// A file cut short by another process while a stream appends to it gets the
// stream's later records at its new end, with no hole of zero bytes before
// them. (The record written before the cut is gone if it had reached the
// file, and comes after the kept bytes if it still waited in the buffer.)
TEST_F(AppendTest, AppendingAfterATruncationLeavesNoHole) {
  const std::string kept = "-a\r\n+x\r\n";
  const std::string path = dir_.NewFileWith(kept + "-b\r\n+y\r\n");
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create(path), 0);
  ASSERT_EQ(file.GoToEnd(), 0);
  ASSERT_EQ(file.WriteRecord("c", "z"), 8);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kept.size())), 0);
  ASSERT_EQ(file.WriteRecord("d", "w"), 8);
  ASSERT_EQ(file.Close(), 0);
  const std::string bytes = tqtest::ReadFile(path);
  EXPECT_TRUE(bytes == kept + "-c\r\n+z\r\n-d\r\n+w\r\n" || bytes == kept + "-d\r\n+w\r\n")
      << testing::PrintToString(bytes);
}

// On a device that is always full, every write fails: after a failure the
// stream refuses writes, in both forms, until GoToEnd; then it tries again.
TEST_F(AppendTest, NoWriteAfterAFailedWriteUntilGoToEnd) {
  if (access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string large(2 * tqindex::kWritingStreamBuffer, 'v');
  const std::vector<wchar_t> blob = {0, 0, L'x', 0};
  const int blobCount = static_cast<int>(blob.size() * sizeof(wchar_t) / 2);
  const Log stopped = {Debug(kWriteRecord, kStopped)};
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create("/dev/full"), 0);
  ASSERT_EQ(file.GoToEnd(), 0);

  // A record larger than any buffer fails in its own write.
  EXPECT_LT(file.WriteRecord("large", large), 0);
  log_.Clear();
  EXPECT_EQ(file.WriteRecord("k", "v"), -1000);
  EXPECT_EQ(log_.Lines(), stopped);
  log_.Clear();
  EXPECT_EQ(file.WriteRecord("k", const_cast<wchar_t*>(blob.data()), blobCount), -1000);
  EXPECT_EQ(log_.Lines(), stopped);

  // After GoToEnd short records are taken again, into the buffer, until the
  // write that sends them on fails; then the refusals start again.
  log_.Clear();
  ASSERT_EQ(file.GoToEnd(), 0);
  int rc = 0, written = 0;
  // Records of eight bytes: twice as many as the buffer holds.
  while (rc >= 0 && written < static_cast<int>(tqindex::kWritingStreamBuffer / 4)) {
    rc = file.WriteRecord("k", "v");
    written += rc > 0;
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(log_.Lines(), Log{});
  EXPECT_EQ(file.WriteRecord("k", "v"), -1000);
  EXPECT_EQ(log_.Lines(), stopped);
  file.Close();
}

// Sets or clears the append-only attribute, under which a file can grow
// but not be cut; false where the file system or the caller's rights do
// not allow it.
bool SetAppendOnly(const std::string& path, bool appendOnly) {
  const int descriptor = open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return false;
  int flags = 0;
  bool set = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  flags = appendOnly ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  set = set && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  close(descriptor);
  return set;
}

// A tail that cannot be cut makes GoToEnd fail with its log line, and
// writes of both forms stay refused, also through the stream's buffer,
// until a GoToEnd succeeds.
TEST_F(AppendTest, AFailedCutFailsGoToEndAndWritesWaitForTheNextOne) {
  const std::string torn = kWhole + "-b\r\n+y";
  const std::string path = dir_.NewFileWith(torn);
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create(path), 0);
  if (!SetAppendOnly(path, true)) GTEST_SKIP() << "cannot make the file append-only here";
  log_.Clear();
  EXPECT_EQ(file.GoToEnd(), -1000);
  EXPECT_EQ(log_.Lines(), Log{tqtest::Error(kGoToEnd, "Error " + std::to_string(EPERM) +
                                                          " cutting the end of the file")});
  const std::vector<wchar_t> blob = {0, 0, L'x', 0};
  const int blobCount = static_cast<int>(blob.size() * sizeof(wchar_t) / 2);
  log_.Clear();
  EXPECT_EQ(file.WriteRecord("k", "v"), -1000);
  EXPECT_EQ(file.WriteRecord("k", const_cast<wchar_t*>(blob.data()), blobCount), -1000);
  EXPECT_EQ(log_.Lines(), Log(2, Debug(kWriteRecord, kStopped)));

  ASSERT_TRUE(SetAppendOnly(path, false));
  log_.Clear();
  EXPECT_EQ(file.GoToEnd(), 0);
  EXPECT_EQ(log_.Lines(), Log{CutLine(kGoToEnd, torn.size() - kWhole.size(), kWhole.size())});
  EXPECT_EQ(file.WriteRecord("k", "v"), 8);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(tqtest::ReadFile(path), kWhole + "-k\r\n+v\r\n");
}

// Holds a lock of the process's own on the whole file, as a caller might.
class WholeFileLock {
 public:
  explicit WholeFileLock(const std::string& path) : descriptor_(open(path.c_str(), O_RDWR)) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = descriptor_ >= 0 && fcntl(descriptor_, F_SETLK, &lock) == 0;
  }
  ~WholeFileLock() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;
  bool held() const { return held_; }

 private:
  int descriptor_;
  bool held_ = false;
};

// Appends `bytes` through a descriptor of its own, as another writer.
void AppendRaw(const std::string& path, const std::string& bytes) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(descriptor);
}

// What a writer that never completed its record "torn-<i>" leaves: each of
// the settlement's rules on its own, and one after another.
struct TornTail {
  const char* name;
  std::string bytes;
};

std::vector<TornTail> TornTails(const std::string& key) {
  const std::string value = RecordOf(key, 300).second;
  return {
      {"a run of zero bytes", std::string(4096, '\0')},
      {"a cut key line", "-" + key.substr(0, 3)},
      {"a cut value line after its key line", "-" + key + "\r\n+" + value.substr(0, 40)},
      {"key lines without their value lines", "-" + key + "\r\n-" + key + "\r\n"},
      {"zero bytes after a cut value line",
       "-" + key + "\r\n+" + value.substr(0, 40) + std::string(1500, '\0')},
  };
}

// Each rule of the settlement, met by GoToEnd and by a later hand-over
// after another writer wrote the end (through a raw descriptor), with the
// appenders' lock and without it (a caller's POSIX lock on the whole file
// keeps it from the stream): each cut is logged as an Error by the call
// that made it, the records before and after it read back whole, and the
// retry of the torn record is what the lookup finds, not its cut value.
TEST_F(AppendTest, EveryHandOverSettlesTheTailByTheSameRules) {
  const std::string waited = "cannot lock the file for appending (error " + std::to_string(EAGAIN) +
                             "); appending without the lock, settling the file's end all the same";
  const size_t kTails = TornTails("torn").size();
  for (const bool callersLock : {false, true}) {
    SCOPED_TRACE(callersLock ? "beside a caller's lock" : "under the appenders' lock");
    const Record firstRetry = RecordOf("torn-first", 300);
    const std::string path = dir_.NewFileWith(kWhole + TornTails(firstRetry.first)[2].bytes);
    const WholeFileLock lock(callersLock ? path : dir_.NewFileWith(""));
    ASSERT_TRUE(lock.held());
    log_.Clear();
    Log expectedLog = callersLock ? Log{tqtest::Error(kGoToEnd, waited)} : Log{};
    expectedLog.push_back(
        CutLine(kGoToEnd, static_cast<size_t>(FileSize(path)) - kWhole.size(), kWhole.size()));
    std::vector<Record> expected = {{"a", "x"}};
    std::vector<Record> retries = {firstRetry};

    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Create(path), 0);
    ASSERT_EQ(file.GoToEnd(), 0);
    ASSERT_GT(file.WriteRecord(firstRetry.first, firstRetry.second), 0);
    for (size_t i = 0; i < kTails; ++i) {
      const Record retry = RecordOf("torn-" + std::to_string(i), 300);
      const TornTail tail = TornTails(retry.first)[i];
      SCOPED_TRACE(tail.name);
      const Record other = RecordOf("other-" + std::to_string(i), 50);
      const Record big = RecordOf("big-" + std::to_string(i), 2 * tqindex::kWritingStreamBuffer);
      const size_t offset = static_cast<size_t>(FileSize(path)) + RecordBytes(other).size();
      AppendRaw(path, RecordBytes(other) + tail.bytes);
      // Too large for the buffer: the hand-over of the retry before it and
      // its own write come at once, after the settlement.
      ASSERT_EQ(file.WriteRecord(big.first, big.second), static_cast<int>(RecordBytes(big).size()));
      expectedLog.push_back(CutLine(kWriteRecord, tail.bytes.size(), offset));
      expected.insert(expected.end(), {other, retries.back(), big});
      ASSERT_GT(file.WriteRecord(retry.first, retry.second), 0);
      retries.push_back(retry);
    }
    ASSERT_EQ(file.Close(), 0);
    expected.push_back(retries.back());
    EXPECT_EQ(log_.Lines(), expectedLog);

    ExpectReadBack(file, path, expected, retries);
  }
}

// A writer without the lock that keeps writing one record, in pieces
// 2 ms apart for longer than two settlements watch: GoToEnd and then
// Close's hand-over each cut none of it and say why at Error, and every
// byte of both writers is kept.
TEST_F(AppendTest, ATailThatKeepsGrowingIsNotCut) {
  const std::string path = dir_.NewFileWith(kWhole);
  const std::string theirs = RecordBytes(RecordOf("theirs", 6000));
  constexpr size_t kPiece = 10;
  std::atomic<bool> started{false};
  std::thread writer([&] {
    const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND);
    for (size_t at = 0; descriptor >= 0 && at < theirs.size(); at += kPiece) {
      const size_t length = std::min(kPiece, theirs.size() - at);
      EXPECT_EQ(write(descriptor, theirs.data() + at, length), static_cast<ssize_t>(length));
      started = true;
      usleep(2000);
    }
    if (descriptor >= 0) close(descriptor);
  });
  while (!started) usleep(1000);
  log_.Clear();
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create(path), 0);
  EXPECT_EQ(file.GoToEnd(), 0);
  EXPECT_EQ(file.WriteRecord("k", "v"), 8);
  EXPECT_EQ(file.Close(), 0);
  writer.join();
  const std::string growing =
      "file ends inside a record that another writer is still writing; not cut, looked at again "
      "at the next hand-over";
  EXPECT_EQ(log_.Lines(), (Log{tqtest::Error(kGoToEnd, growing),
                               tqtest::Error("TQIndexMetaDataFile::Close", growing)}));
  EXPECT_EQ(tqtest::ReadFile(path).size(), kWhole.size() + theirs.size() + 8);
}

}  // namespace
