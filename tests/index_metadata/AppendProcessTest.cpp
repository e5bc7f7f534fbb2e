// Appenders in real processes: a writer killed at random moments, several
// writers at once, and a writer that meets a file-size limit. Each test
// checks the whole file afterwards, by the walk and by Find.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AppendSupport.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

using tqtest::FileCheck;
using tqtest::LookUp;
using tqtest::Record;
using tqtest::RecordOf;
using tqtest::SmallTmpfs;

// Kill timing and many processes mean little under an emulator, which
// runs them slowly and one system call at a time.
const char kNativeOnly[] = "timing-dependent; runs natively only";

class AppendProcessTest : public tqtest::FileTest {};

int RecordSize(const Record& record) {
  return static_cast<int>(record.first.size() + record.second.size() + 6);
}

// Starts `body` in a child process, which ends with body's result as its
// exit status and never returns here.
pid_t StartChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  return child;
}

// The exit status of a child that ended normally, or -1.
int ExitStatusOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Creates, positions, writes the records and closes; the first failing
// step's number, or 0.
int AppendRecords(const std::string& path, const std::vector<Record>& records) {
  TQIndexMetaDataFile file;
  if (file.Create(path) != 0) return 10;
  if (file.GoToEnd() != 0) return 11;
  for (const Record& record : records)
    if (file.WriteRecord(record.first, record.second) != RecordSize(record)) return 12;
  return file.Close() == 0 ? 0 : 13;
}

constexpr int kKillRounds = 50;
// A killed writer stops after this many bytes, which keeps the file small
// enough for a lookup of every parent record.
constexpr size_t kBytesBeforeKill = 1 << 20;

// The child of one round: appends batches of records until it is killed,
// saying so on `ready` after its first batch.
int AppendUntilKilled(const std::string& path, int round, unsigned seed, int ready) {
  std::mt19937 random(seed);
  size_t bytes = 0;
  for (int batch = 0;; ++batch) {
    std::vector<Record> records;
    for (unsigned i = 0, count = 1 + random() % 8; i < count; ++i) {
      const std::string name =
          "child-" + std::to_string(round) + "-" + std::to_string(batch) + "-" + std::to_string(i);
      records.push_back(RecordOf(name, tqtest::RecordLength(random, 16)));
      bytes += static_cast<size_t>(RecordSize(records.back()));
    }
    if (const int failed = AppendRecords(path, records)) return failed;
    if (batch == 0 && write(ready, "r", 1) != 1) return 20;
    while (bytes > kBytesBeforeKill) pause();
  }
}

// A writer killed at any moment leaves its records whole, or the one it was
// writing cut short. A record appended afterwards through a fresh object is
// read whole by the walk and by Find, and no record holds another's bytes.
TEST_F(AppendProcessTest, RecordsAppendedAfterKillsAreWholeAndFound) {
  if (tqtest::UnderEmulator()) GTEST_SKIP() << kNativeOnly;
  const std::string path = dir_.File("killed");
  std::mt19937 random(20240611);
  std::vector<Record> appended;
  int endings = 0;
  for (int round = 0; round < kKillRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const unsigned seed = random();
    const pid_t child = StartChild([&] {
      close(ready[0]);
      return AppendUntilKilled(path, round, seed, ready[1]);
    });
    ASSERT_GT(child, 0);
    close(ready[1]);
    char byte = 0;
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    usleep(random() % 700);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the writer failed before its first batch, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;

    log_.Clear();
    const Record record = RecordOf("parent-" + std::to_string(round), 20 + random() % 2000);
    ASSERT_EQ(AppendRecords(path, {record}), 0);
    endings += static_cast<int>(log_.Lines().size());
    appended.push_back(record);
  }

  TQIndexMetaDataFile reader;
  ASSERT_EQ(reader.Open(path), 0);
  const FileCheck check = tqtest::CheckWalk(reader);
  EXPECT_EQ(check.foreign, std::vector<Record>{});
  for (const auto& [key, count] : check.whole) EXPECT_EQ(count, 1) << key;
  for (const std::string& key : check.cut) EXPECT_EQ(key.rfind("child-", 0), 0u) << key;
  int found = 0;
  for (const Record& record : appended) {
    const bool inWalk = check.whole.count(record.first) == 1;
    const bool byFind = LookUp(reader, record.first) == record.second;
    EXPECT_TRUE(inWalk && byFind) << record.first;
    found += inWalk && byFind;
  }
  std::printf(
      "%d kills survived; %d records cut short, %d ended by GoToEnd; %d of %d records "
      "appended after them found whole\n",
      kKillRounds, static_cast<int>(check.cut.size()), endings, found, kKillRounds);
}

constexpr int kWriters = 4;
constexpr int kRecordsPerWriter = 5000;

// The records of one concurrent writer, in the order it writes them.
std::vector<Record> RecordsOfWriter(int writer) {
  std::mt19937 random(static_cast<unsigned>(writer) + 1);
  std::vector<Record> records;
  for (int i = 0; i < kRecordsPerWriter; ++i) {
    const std::string name = "writer-" + std::to_string(writer) + "-" + std::to_string(i);
    records.push_back(RecordOf(name, tqtest::RecordLength(random, 2000)));
  }
  return records;
}

// Writes the records in batches of 1 to 50, each through a new object.
int AppendInBatches(const std::string& path, const std::vector<Record>& records, int writer) {
  std::mt19937 random(static_cast<unsigned>(writer) + 100);
  for (size_t next = 0; next < records.size();) {
    const size_t end = std::min(records.size(), next + 1 + random() % 50);
    const std::vector<Record> batch(records.begin() + next, records.begin() + end);
    if (const int failed = AppendRecords(path, batch)) return failed;
    next = end;
  }
  return 0;
}

// Writers that append to one file at once lose nothing: every record is
// found exactly once, whole.
TEST_F(AppendProcessTest, ConcurrentAppendersLoseNoRecord) {
  if (tqtest::UnderEmulator()) GTEST_SKIP() << kNativeOnly;
  const std::string path = dir_.File("shared");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    children.push_back(StartChild([&] {
      close(start[1]);
      char byte;
      if (read(start[0], &byte, 1) != 0) return 30;  // runs on when the parent closes it
      return AppendInBatches(path, RecordsOfWriter(writer), writer);
    }));
    ASSERT_GT(children.back(), 0);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) EXPECT_EQ(ExitStatusOf(child), 0);

  TQIndexMetaDataFile reader;
  ASSERT_EQ(reader.Open(path), 0);
  const FileCheck check = tqtest::CheckWalk(reader);
  EXPECT_EQ(check.foreign, std::vector<Record>{});
  EXPECT_EQ(check.cut, std::vector<std::string>{});
  int found = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    const std::vector<Record> records = RecordsOfWriter(writer);
    for (const Record& record : records) {
      const auto seen = check.whole.find(record.first);
      EXPECT_TRUE(seen != check.whole.end() && seen->second == 1) << record.first;
      found += seen != check.whole.end() && seen->second == 1;
    }
    // Find scans the file from its start, so a sample of each writer's.
    for (size_t i = 0; i < records.size(); i += records.size() / 5 - 1)
      EXPECT_EQ(LookUp(reader, records[i].first), records[i].second) << records[i].first;
  }
  EXPECT_EQ(check.whole.size(), static_cast<size_t>(kWriters * kRecordsPerWriter));
  std::printf("%d of %d records of %d concurrent writers found exactly once, whole\n", found,
              kWriters * kRecordsPerWriter, kWriters);
}

const std::vector<tqtest::LogLine> kStoppedLog = {tqtest::Debug(
    "TQIndexMetaDataFile::WriteRecord", "the stream reported an error; append after GoToEnd")};

// Walks the file that `reader` has open: no record foreign to the test
// shows, and each confirmed key shows whole exactly once. Returns what the
// walk found; *lost, when asked for, counts the keys that did not show once.
FileCheck ExpectEachConfirmedOnce(TQIndexMetaDataFile& reader,
                                  const std::vector<std::string>& confirmed, int* lost) {
  const FileCheck check = tqtest::CheckWalk(reader);
  EXPECT_EQ(check.foreign, std::vector<Record>{});
  int notOnce = 0;
  for (const std::string& key : confirmed) {
    const auto seen = check.whole.find(key);
    const bool once = seen != check.whole.end() && seen->second == 1;
    EXPECT_TRUE(once) << key;
    notOnce += !once;
  }
  if (lost != nullptr) *lost = notOnce;
  return check;
}

// The child under the file-size limit: appends batches until three batches
// have failed, and reports the keys of the batches whose Close returned 0,
// one per line, and each check that failed on the way ("bad: ...").
std::string AppendUntilTheLimit(const std::string& path, tqtest::LogCapture& log) {
  std::ostringstream report;
  std::mt19937 random(5);
  int failedBatches = 0;
  for (int batch = 0; batch < 400 && failedBatches < 3; ++batch) {
    TQIndexMetaDataFile file;
    if (file.Create(path) != 0 || file.GoToEnd() != 0) {
      report << "bad: batch " << batch << " could not start\n";
      break;
    }
    std::vector<std::string> keys;
    bool written = true;
    for (unsigned i = 0, count = 1 + random() % 6; i < count && written; ++i) {
      const Record record = RecordOf("limited-" + std::to_string(batch) + "-" + std::to_string(i),
                                     tqtest::RecordLength(random, 8));
      written = file.WriteRecord(record.first, record.second) == RecordSize(record);
      keys.push_back(record.first);
    }
    if (!written) {
      // A failed write, or a GoToEnd that could not end a record cut by
      // one, stops the stream.
      log.Clear();
      if (file.WriteRecord("after", "failure") != -1000 || log.Lines() != kStoppedLog)
        report << "bad: batch " << batch << " went on writing after a failure\n";
    }
    if (file.Close() == 0 && written) {
      for (const std::string& key : keys) report << key << "\n";
    } else {
      ++failedBatches;
    }
  }
  if (failedBatches < 3) report << "bad: the limit was never met\n";
  return report.str();
}

// A writer under a file-size limit writes until the limit. After the limit
// is lifted, an append through a new object gives a file in which every
// record whose Close returned 0 is whole, and no record holds another's
// bytes.
TEST_F(AppendProcessTest, RecordsSurviveAFileSizeLimit) {
  const std::string path = dir_.FileWith("limited", "");
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = StartChild([&] {
    close(channel[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 40;
    limit.rlim_cur = 1 << 20;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 41;
    const std::string report = AppendUntilTheLimit(path, log_);
    return write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())
               ? 0
               : 42;
  });
  ASSERT_GT(child, 0);
  close(channel[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) > 0;) report.append(chunk, got);
  close(channel[0]);
  ASSERT_EQ(ExitStatusOf(child), 0);

  std::vector<std::string> confirmed;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("bad: ", 0) == 0)
      ADD_FAILURE() << line;
    else
      confirmed.push_back(line);
  }
  EXPECT_GT(confirmed.size(), 0u);

  const Record last = RecordOf("after-the-limit", 100);
  ASSERT_EQ(AppendRecords(path, {last}), 0);
  confirmed.push_back(last.first);

  TQIndexMetaDataFile reader;
  ASSERT_EQ(reader.Open(path), 0);
  // The refused records are no RecordOf records and must not show at all.
  ExpectEachConfirmedOnce(reader, confirmed, nullptr);
  EXPECT_EQ(LookUp(reader, last.first), last.second);
  EXPECT_EQ(LookUp(reader, confirmed.front()), *tqtest::ValueOf(confirmed.front()));
}

// Reads what a killed child said on `channel` until its end.
std::string ReadAll(int channel) {
  std::string said;
  char chunk[4096];
  for (ssize_t got; (got = read(channel, chunk, sizeof chunk)) > 0;) said.append(chunk, got);
  return said;
}

// The record of a key that RecordOf made.
Record RecordOfKey(const std::string& key) { return {key, *tqtest::ValueOf(key)}; }

constexpr int kRetryRounds = 200;

// Dies as a kill in the middle of the record's write leaves it: the file
// ends with the first bytes of the record.
int DieWritingPartOf(const std::string& path, const Record& record, std::mt19937& random) {
  const std::string bytes = tqtest::RecordBytes(record.first, record.second);
  const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND);
  if (descriptor < 0) return 22;
  const size_t part = 1 + random() % (bytes.size() - 1);
  if (write(descriptor, bytes.data(), part) != static_cast<ssize_t>(part)) return 23;
  raise(SIGKILL);
  return 24;
}

// The child of one retry round: appends records one object each, some of
// them large enough that a kill may meet one in its write, saying "key\n"
// on `channel` before it writes one and "+\n" once its Close returned 0,
// until it is killed. One in three dies in the middle of a record by
// itself, since a kill seldom meets the write.
int AppendSayingWhat(const std::string& path, int round, unsigned seed, int channel) {
  std::mt19937 random(seed);
  const bool diesInARecord = random() % 3 == 0;
  for (int i = 0;; ++i) {
    const size_t length = random() % 2 == 0 ? 8 + random() % 400 : 100000 + random() % 400000;
    const Record record =
        RecordOf("retry-" + std::to_string(round) + "-" + std::to_string(i), length);
    const std::string before = record.first + "\n";
    if (write(channel, before.data(), before.size()) != static_cast<ssize_t>(before.size()))
      return 20;
    if (diesInARecord && i == 2) return DieWritingPartOf(path, record, random);
    if (const int failed = AppendRecords(path, {record})) return failed;
    if (write(channel, "+\n", 2) != 2) return 21;
  }
}

// The key that a child started and never confirmed, or "".
std::string UnconfirmedKey(const std::string& said) {
  std::istringstream lines(said);
  std::string last;
  for (std::string line; std::getline(lines, line);) last = line == "+" ? "" : line;
  return last;
}

// The keys a child started.
std::vector<std::string> StartedKeys(const std::string& said) {
  std::vector<std::string> keys;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    if (line != "+") keys.push_back(line);
  return keys;
}

// Kills a writer at a random moment, then appends again, through a fresh
// object, the key it could not confirm. Returns the keys it started and
// counts the cut records that the retry cut off.
std::vector<std::string> KillAndRetry(const std::string& path, int round, std::mt19937& random,
                                      tqtest::LogCapture& log, int* retried, int* cuts) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const unsigned seed = random();
  const pid_t child = StartChild([&] {
    close(channel[0]);
    return AppendSayingWhat(path, round, seed, channel[1]);
  });
  close(channel[1]);
  // The kill comes at a random moment after the child started its first
  // record.
  std::string said;
  char byte = 0;
  while (read(channel[0], &byte, 1) == 1 && (said += byte, byte != '\n')) {
  }
  usleep(random() % 1500);
  kill(child, SIGKILL);
  said += ReadAll(channel[0]);
  close(channel[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended, status " << status;
  const std::string unconfirmed = UnconfirmedKey(said);
  if (!unconfirmed.empty()) {
    log.Clear();
    EXPECT_EQ(AppendRecords(path, {RecordOfKey(unconfirmed)}), 0);
    *cuts += static_cast<int>(log.Lines().size());
    ++*retried;
  }
  return StartedKeys(said);
}

// A writer killed at random and a fresh writer that appends again the key
// the killed one could not confirm: the lookup of every key, by the library
// and by the reading rules, gives its whole value, never the cut record
// that the kill left before the retry. Each round has a file of its own,
// which keeps the files small.
TEST_F(AppendProcessTest, ARetriedRecordWinsOverTheOneAKillCut) {
  if (tqtest::UnderEmulator()) GTEST_SKIP() << kNativeOnly;
  std::mt19937 random(31);
  int started = 0, whole = 0, retried = 0, cuts = 0;
  for (int round = 0; round < kRetryRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = dir_.FileWith("retried", tqtest::RecordBytes("first", "record"));
    const std::vector<std::string> keys = KillAndRetry(path, round, random, log_, &retried, &cuts);
    const std::map<std::string, std::string> found = tqtest::RulesFindAll(tqtest::ReadFile(path));
    TQIndexMetaDataFile reader;
    ASSERT_EQ(reader.Open(path), 0);
    for (const std::string& key : keys) {
      const std::string value = *tqtest::ValueOf(key);
      const auto seen = found.find(key);
      EXPECT_TRUE(seen != found.end() && seen->second == value) << key;
      const bool byFind = LookUp(reader, key) == value;
      EXPECT_TRUE(byFind) << key;
      whole += byFind;
    }
    EXPECT_EQ(tqtest::CheckWalk(reader).cut, std::vector<std::string>{});
    started += static_cast<int>(keys.size());
  }
  std::printf("%d rounds: %d keys started, %d found whole, %d retried, %d cut records cut off\n",
              kRetryRounds, started, whole, retried, cuts);
}

constexpr int kSteadyWriters = 4;
constexpr int kWriterKills = 100;
constexpr int kMostSteadyRecords = 20000;

// Record `i` of steady writer `writer`.
Record SteadyRecord(int writer, int i) {
  std::mt19937 random(static_cast<unsigned>(writer * 1000003 + i));
  return RecordOf("steady-" + std::to_string(writer) + "-" + std::to_string(i),
                  tqtest::RecordLength(random, 64));
}

// One of the steady writers: appends "steady-<writer>-<i>" in batches of
// 1 to 20 records until `stop` is closed, then says on `report` how many
// records its Closes confirmed.
int AppendUntilStopped(const std::string& path, int writer, int stop, int report) {
  std::mt19937 random(static_cast<unsigned>(writer) + 7);
  int confirmed = 0;
  while (confirmed < kMostSteadyRecords) {
    struct pollfd stopped = {stop, POLLIN, 0};
    if (poll(&stopped, 1, 0) != 0) break;
    std::vector<Record> batch;
    for (unsigned i = 0, count = 1 + random() % 20; i < count; ++i)
      batch.push_back(SteadyRecord(writer, confirmed + static_cast<int>(i)));
    if (const int failed = AppendRecords(path, batch)) return failed;
    confirmed += static_cast<int>(batch.size());
    usleep(200);
  }
  const std::string count = std::to_string(confirmed);
  return write(report, count.data(), count.size()) == static_cast<ssize_t>(count.size()) ? 0 : 31;
}

// The writer that is killed: appends large records "killed-<round>-<i>",
// one object each, saying "key\n" on `channel` for each that its Close
// confirmed.
int AppendLargeUntilKilled(const std::string& path, int round, int channel) {
  std::mt19937 random(static_cast<unsigned>(round) + 1000);
  for (int i = 0;; ++i) {
    const Record record = RecordOf("killed-" + std::to_string(round) + "-" + std::to_string(i),
                                   70000 + random() % 300000);
    if (const int failed = AppendRecords(path, {record})) return failed;
    const std::string said = record.first + "\n";
    if (write(channel, said.data(), said.size()) != static_cast<ssize_t>(said.size())) return 32;
  }
}

// Kills the large writer of `round` at a random moment; returns the keys
// of the records it confirmed.
std::vector<std::string> KillLargeWriter(const std::string& path, int round, std::mt19937& random) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = StartChild([&] {
    close(channel[0]);
    return AppendLargeUntilKilled(path, round, channel[1]);
  });
  close(channel[1]);
  usleep(1000 + random() % 20000);
  kill(child, SIGKILL);
  const std::string said = ReadAll(channel[0]);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return StartedKeys(said);
}

// Four writers append while a fifth, writing large records, is killed 100
// times: the next append after a kill, whoever makes it, settles the cut
// record the kill left, so no writer's record lands on it. Every record
// whose Close returned 0 is read once, whole, and no cut record reads back.
TEST_F(AppendProcessTest, AKilledWriterAmongManyCostsNoOtherRecord) {
  if (tqtest::UnderEmulator()) GTEST_SKIP() << kNativeOnly;
  const std::string path = dir_.File("shared-with-killed");
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::vector<pid_t> writers;
  std::vector<int> reports;
  for (int writer = 0; writer < kSteadyWriters; ++writer) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    writers.push_back(StartChild([&] {
      close(stop[1]);
      close(report[0]);
      return AppendUntilStopped(path, writer, stop[0], report[1]);
    }));
    close(report[1]);
    reports.push_back(report[0]);
  }
  close(stop[0]);
  std::mt19937 random(77);
  std::vector<std::string> confirmed;
  for (int round = 0; round < kWriterKills; ++round)
    for (const std::string& key : KillLargeWriter(path, round, random)) confirmed.push_back(key);
  close(stop[1]);
  for (int writer = 0; writer < kSteadyWriters; ++writer) {
    EXPECT_EQ(ExitStatusOf(writers[static_cast<size_t>(writer)]), 0);
    const int count = std::atoi(ReadAll(reports[static_cast<size_t>(writer)]).c_str());
    close(reports[static_cast<size_t>(writer)]);
    for (int i = 0; i < count; ++i) confirmed.push_back(SteadyRecord(writer, i).first);
  }
  // The last kill's cut record is settled by the next append.
  const Record last = RecordOf("last", 40);
  ASSERT_EQ(AppendRecords(path, {last}), 0);
  confirmed.push_back(last.first);

  TQIndexMetaDataFile reader;
  ASSERT_EQ(reader.Open(path), 0);
  int lost = 0;
  EXPECT_EQ(ExpectEachConfirmedOnce(reader, confirmed, &lost).cut, std::vector<std::string>{});
  EXPECT_EQ(tqtest::RulesWalk(tqtest::ReadFile(path)), tqtest::WalkOf(reader));
  std::printf("%d kills among %d writers: %d records confirmed, %d lost\n", kWriterKills,
              kSteadyWriters, static_cast<int>(confirmed.size()), lost);
}

// Sets the soft limit on file sizes; RLIM_INFINITY gives back the hard one.
bool LimitFileSize(rlim_t bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes == RLIM_INFINITY || bytes > limit.rlim_max ? limit.rlim_max : bytes;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The child of the full-disk test, for one value length: a record that
// the limit cuts short fails, then, with the limit lifted, its retry
// succeeds. Returns the first failing step's number, or 0.
int FailThenRetry(const std::string& path, size_t valueLength) {
  const Record config = {"config", std::string(valueLength, 'c')};
  if (!LimitFileSize(static_cast<rlim_t>(tqtest::ReadFile(path).size() + valueLength / 2)))
    return 50;
  TQIndexMetaDataFile file;
  if (file.Create(path) != 0 || file.GoToEnd() != 0) return 51;
  // A record larger than the buffer fails in its own write; a smaller one
  // when the buffer goes out, at Close.
  const bool failed = file.WriteRecord(config.first, config.second) < 0;
  if (file.Close() == 0 && !failed) return 52;
  if (!LimitFileSize(RLIM_INFINITY)) return 53;
  return AppendRecords(path, {config}) == 0 ? 0 : 54;
}

// A record that a file-size limit cut short, then the limit lifted, then
// the record appended again: the lookup finds the retry, whole, and not
// the cut record before it.
TEST_F(AppendProcessTest, AfterAFullDiskTheRetryIsFoundWhole) {
  for (const size_t valueLength : {size_t{100014}, size_t{30000}}) {
    SCOPED_TRACE(std::to_string(valueLength) + " bytes");
    const std::string before = tqtest::RecordBytes("old", "kept");
    const std::string path = dir_.NewFileWith(before);
    const pid_t child = StartChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      return FailThenRetry(path, valueLength);
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(ExitStatusOf(child), 0);
    const std::string bytes = tqtest::ReadFile(path);
    EXPECT_EQ(bytes.substr(0, before.size()), before);
    EXPECT_EQ(tqtest::RulesFind(bytes, "config"), std::string(valueLength, 'c'));
    TQIndexMetaDataFile reader;
    ASSERT_EQ(reader.Open(path), 0);
    EXPECT_EQ(LookUp(reader, "config"), std::string(valueLength, 'c'));
    EXPECT_EQ(tqtest::WalkOf(reader),
              (std::vector<Record>{{"old", "kept"}, {"config", std::string(valueLength, 'c')}}));
  }
}

// Where a disk fills: the file-size limit of the writer's process, which
// any user can set, or a small tmpfs, which only root can mount.
enum class Medium { kFileSizeLimit, kTmpfs };

// Leaves `room` bytes free for `path` to grow by: a file-size limit just
// beyond its size, or a file that takes the rest of the tmpfs.
bool LeaveRoom(Medium medium, const std::string& path, const std::string& filler, size_t room) {
  const long long size = static_cast<long long>(tqtest::ReadFile(path).size());
  if (medium == Medium::kFileSizeLimit) return LimitFileSize(static_cast<rlim_t>(size) + room);
  struct statvfs space;
  if (statvfs(filler.c_str(), &space) != 0) return false;
  const long long free = static_cast<long long>(space.f_bavail) * space.f_frsize;
  const std::string bytes(static_cast<size_t>(free - static_cast<long long>(room)), 'f');
  const int descriptor = open((filler + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (descriptor < 0) return false;
  const bool written =
      write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(descriptor);
  return written;
}

bool FreeSpace(Medium medium, const std::string& filler) {
  if (medium == Medium::kFileSizeLimit) return LimitFileSize(RLIM_INFINITY);
  return unlink((filler + "/filler").c_str()) == 0;
}

struct FullDiskCase {
  const char* name;
  Medium medium;
  bool bufferFull;  // the hand-over that fails is a WriteRecord's; else GoToEnd's
  bool spaceFreed;  // space is freed before GoToEnd and Close
};

// What the writer of a full-disk case saw, one line each: "confirmed KEY"
// for each record that WriteRecord took, "retried KEY", "close RC", and
// "error TEXT" for each Error line logged; "bad: ..." for a result that
// was not as it should be.
std::string FillTheDisk(const FullDiskCase& row, const std::string& path, const std::string& folder,
                        tqtest::LogCapture& log) {
  std::ostringstream report;
  const size_t room = row.bufferFull ? (5u << 19) : 100000;
  const int records = row.bufferFull ? 100000 : 300;
  TQIndexMetaDataFile file;
  if (file.Create(path) != 0 || file.GoToEnd() != 0) return "bad: cannot start\n";
  if (!LeaveRoom(row.medium, path, folder, room)) return "bad: cannot fill the disk\n";
  std::string failed;
  for (int i = 0; i < records && failed.empty(); ++i) {
    const Record record = RecordOf("disk-" + std::to_string(i), 1000);
    if (file.WriteRecord(record.first, record.second) == RecordSize(record))
      report << "confirmed " << record.first << "\n";
    else
      failed = record.first;
  }
  if (row.bufferFull == failed.empty()) report << "bad: the disk was never full\n";
  if (!row.bufferFull && file.GoToEnd() != -1000) report << "bad: GoToEnd wrote to a full disk\n";
  TQIndexMetaDataFile reader;
  if (reader.Open(path) != 0 || !tqtest::CheckWalk(reader).cut.empty())
    report << "bad: a cut record reads back after the failed write\n";
  if (file.WriteRecord("refused", "while failed") != -1000)
    report << "bad: a record was taken after the failure\n";
  if (row.spaceFreed) {
    if (!FreeSpace(row.medium, folder)) report << "bad: cannot free space\n";
    if (file.GoToEnd() != 0) report << "bad: GoToEnd failed after space was freed\n";
    if (!failed.empty()) {
      const Record retry = RecordOfKey(failed);
      if (file.WriteRecord(retry.first, retry.second) != RecordSize(retry))
        report << "bad: the retry failed\n";
      report << "retried " << failed << "\n";
    }
  }
  report << "close " << file.Close() << "\n";
  for (const tqtest::LogLine& line : log.Lines())
    if (line.error) report << "error " << line.message << "\n";
  return report.str();
}

// Runs FillTheDisk in a child of its own, whose file-size limit and
// SIGXFSZ do not reach the tests, and returns its report.
std::string ReportOfFullDisk(const FullDiskCase& row, const std::string& path,
                             const std::string& folder, tqtest::LogCapture& log) {
  int channel[2];
  if (pipe(channel) != 0) return "bad: no pipe\n";
  const pid_t child = StartChild([&] {
    close(channel[0]);
    signal(SIGXFSZ, SIG_IGN);
    log.Clear();
    const std::string report = FillTheDisk(row, path, folder, log);
    return write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())
               ? 0
               : 60;
  });
  close(channel[1]);
  const std::string report = ReadAll(channel[0]);
  close(channel[0]);
  if (ExitStatusOf(child) != 0) return report + "bad: the writer failed\n";
  return report;
}

// The words after `what ` of each line of the report that starts so.
std::vector<std::string> ReportLines(const std::string& report, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(what + " ", 0) == 0) lines.push_back(line.substr(what.size() + 1));
  return lines;
}

// A disk that fills under an appender, with the hand-over that fails in a
// WriteRecord (its buffer full) or in GoToEnd (the buffer not full), and
// space freed before the next GoToEnd or never: Close returns 0 exactly
// when every record that WriteRecord took is in the file, then read once
// and whole with the retry of the one that failed; otherwise -1000 and an
// Error line that counts those not written. No cut record ever reads back.
TEST_F(AppendProcessTest, NoConfirmedRecordIsLostToAFullDisk) {
  const FullDiskCase rows[] = {
      {"file-size limit, buffer full, space freed", Medium::kFileSizeLimit, true, true},
      {"file-size limit, buffer full, space not freed", Medium::kFileSizeLimit, true, false},
      {"file-size limit, buffer not full, space freed", Medium::kFileSizeLimit, false, true},
      {"file-size limit, buffer not full, space not freed", Medium::kFileSizeLimit, false, false},
      {"tmpfs, buffer full, space freed", Medium::kTmpfs, true, true},
      {"tmpfs, buffer full, space not freed", Medium::kTmpfs, true, false},
      {"tmpfs, buffer not full, space freed", Medium::kTmpfs, false, true},
      {"tmpfs, buffer not full, space not freed", Medium::kTmpfs, false, false},
  };
  int round = 0;
  for (const FullDiskCase& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = dir_.File("disk-" + std::to_string(round++));
    const SmallTmpfs tmpfs(folder, row.medium == Medium::kTmpfs ? 4u << 20 : 0);
    if (row.medium == Medium::kTmpfs && !tmpfs.mounted()) {
      std::printf("%s: skipped, no tmpfs can be mounted here (needs root)\n", row.name);
      continue;
    }
    const std::string path = folder + "/index";
    tqtest::WriteFile(path, tqtest::RecordBytes("before", "the disk filled"));

    const std::string report = ReportOfFullDisk(row, path, folder, log_);
    for (const std::string& bad : ReportLines(report, "bad:")) ADD_FAILURE() << bad;
    const std::vector<std::string> confirmed = ReportLines(report, "confirmed");
    const std::vector<std::string> retried = ReportLines(report, "retried");
    const std::vector<std::string> closed = ReportLines(report, "close");
    ASSERT_EQ(closed.size(), 1u) << report;

    TQIndexMetaDataFile reader;
    ASSERT_EQ(reader.Open(path), 0);
    const FileCheck check = tqtest::CheckWalk(reader);
    EXPECT_EQ(check.cut, std::vector<std::string>{});
    EXPECT_EQ(tqtest::RulesWalk(tqtest::ReadFile(path)), tqtest::WalkOf(reader));
    for (const Record& foreign : check.foreign) EXPECT_EQ(foreign.first, "before");
    int notWritten = 0;
    for (const std::string& key : confirmed) notWritten += check.whole.count(key) == 0;
    for (const auto& [key, count] : check.whole) EXPECT_EQ(count, 1) << key;
    for (const std::string& key : retried) EXPECT_EQ(LookUp(reader, key), tqtest::ValueOf(key));
    const std::vector<std::string> errors = ReportLines(report, "error");
    const std::string loss =
        std::to_string(notWritten) + " records confirmed by WriteRecord were not written: ";
    if (row.spaceFreed) {
      EXPECT_EQ(closed[0], "0");
      EXPECT_EQ(notWritten, 0);
      for (const std::string& error : errors)
        EXPECT_EQ(error.find("were not written"), std::string::npos) << error;
    } else {
      EXPECT_EQ(closed[0], "-1000");
      EXPECT_GT(notWritten, 0);
      EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& error) {
        return error.rfind(loss, 0) == 0;
      })) << report;
    }
    std::printf("%s: %zu records confirmed, %zu read, %d not written, Close %s\n", row.name,
                confirmed.size(), check.whole.size(), notWritten, closed[0].c_str());
  }
}

constexpr int kOlderRecords = 12;
constexpr size_t kOlderPiece = 64 * 1024;

// Record `i` of the older writer: 1 to 4 MiB.
Record OlderRecord(int i) {
  return RecordOf("older-" + std::to_string(i),
                  (size_t{1} << 20) + (size_t(i) * 277777) % (3u << 20));
}

// A writer of an older release, which takes no lock: appends each record
// with plain writes, here in pieces of 64 KiB a millisecond apart, as a
// slow disk would take one large write. Halfway through each record it
// says so on `middle`, and once the record is whole it waits for a byte on
// `next`.
int WriteInSlowPieces(const std::string& path, int middle, int next) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND);
  if (descriptor < 0) return 70;
  for (int i = 0; i < kOlderRecords; ++i) {
    const Record record = OlderRecord(i);
    const std::string bytes = tqtest::RecordBytes(record.first, record.second);
    for (size_t at = 0; at < bytes.size(); at += kOlderPiece) {
      const size_t length = std::min(kOlderPiece, bytes.size() - at);
      if (write(descriptor, bytes.data() + at, length) != static_cast<ssize_t>(length)) return 71;
      if (at < bytes.size() / 2 && at + length >= bytes.size() / 2 && write(middle, "m", 1) != 1)
        return 72;
      usleep(1000);
    }
    char byte;
    if (read(next, &byte, 1) != 1) return 73;
  }
  return 0;
}

// Beside a writer that takes no lock and is in the middle of a record of
// some MiB, appenders of the library cut nothing of it: each waits until
// the record is whole, appends after it, and loses none of its own.
TEST_F(AppendProcessTest, AWriterWithoutTheLockIsNotCutOff) {
  if (tqtest::UnderEmulator()) GTEST_SKIP() << kNativeOnly;
  const std::string path = dir_.FileWith("upgrading", "");
  int middle[2], next[2];
  ASSERT_EQ(pipe(middle), 0);
  ASSERT_EQ(pipe(next), 0);
  const pid_t older = StartChild([&] {
    close(middle[0]);
    close(next[1]);
    return WriteInSlowPieces(path, middle[1], next[0]);
  });
  ASSERT_GT(older, 0);
  close(middle[1]);
  close(next[0]);
  std::vector<std::string> ours;
  for (int i = 0; i < kOlderRecords; ++i) {
    char byte;
    ASSERT_EQ(read(middle[0], &byte, 1), 1);
    std::vector<Record> batch;
    for (int j = 0; j < 5; ++j)
      batch.push_back(RecordOf("ours-" + std::to_string(i) + "-" + std::to_string(j), 200));
    EXPECT_EQ(AppendRecords(path, batch), 0);
    for (const Record& record : batch) ours.push_back(record.first);
    ASSERT_EQ(write(next[1], "n", 1), 1);
  }
  close(middle[0]);
  close(next[1]);
  ASSERT_EQ(ExitStatusOf(older), 0);

  TQIndexMetaDataFile reader;
  ASSERT_EQ(reader.Open(path), 0);
  std::vector<std::string> theirs;
  for (int i = 0; i < kOlderRecords; ++i) theirs.push_back(OlderRecord(i).first);
  int lostOurs = 0, lostTheirs = 0;
  const FileCheck check = ExpectEachConfirmedOnce(reader, theirs, &lostTheirs);
  ExpectEachConfirmedOnce(reader, ours, &lostOurs);
  EXPECT_EQ(check.cut, std::vector<std::string>{});
  std::printf("beside a writer without the lock: %d of %d of its records lost, %d of %d of ours\n",
              lostTheirs, kOlderRecords, lostOurs, static_cast<int>(ours.size()));
}

// The byte every appender locks, and the one its waiters line up on.
constexpr off_t kAppendersByte = off_t{1} << 62;
constexpr off_t kQueueByte = kAppendersByte + 2;

struct flock ByteLock(off_t byte) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

// Starts a child that holds the appenders' lock, as another appender does
// (an open-file-description lock), for `microseconds`; returns once it does.
pid_t HoldAppendersLock(const std::string& path, useconds_t microseconds) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t holder = StartChild([&] {
    close(ready[0]);
    const int descriptor = open(path.c_str(), O_RDWR);
    struct flock lock = ByteLock(kAppendersByte);
    if (descriptor < 0 || fcntl(descriptor, F_OFD_SETLK, &lock) != 0) return 80;
    if (write(ready[1], "r", 1) != 1) return 81;
    usleep(microseconds);
    return 0;  // the lock goes with the process
  });
  close(ready[1]);
  char byte;
  const bool held = holder > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return held ? holder : -1;
}

double ProcessorSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A lock held long by another appender (beyond the two seconds that a
// caller's lock is waited for) is waited for until it goes, asleep after a
// watch of a millisecond at most: GoToEnd then appends under the lock,
// with no line, having taken the processor for a few milliseconds of the
// wait (a watch without its limit took 0.03 to 1.4 s here).
TEST_F(AppendProcessTest, AnotherAppendersLockIsWaitedForUntilItGoes) {
  const std::string path = dir_.FileWith("held", tqtest::RecordBytes("a", "x"));
  const pid_t holder = HoldAppendersLock(path, 2600000);
  ASSERT_GT(holder, 0);
  log_.Clear();
  TQIndexMetaDataFile file;
  ASSERT_EQ(file.Create(path), 0);
  const double before = ProcessorSeconds();
  EXPECT_EQ(file.GoToEnd(), 0);
  EXPECT_LT(ProcessorSeconds() - before, 0.05);
  EXPECT_EQ(ExitStatusOf(holder), 0);
  EXPECT_EQ(file.WriteRecord("b", "y"), 8);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(log_.Lines(), std::vector<tqtest::LogLine>{});
  EXPECT_EQ(tqtest::ReadFile(path), tqtest::RecordBytes("a", "x") + tqtest::RecordBytes("b", "y"));
}

// Waiters line up on a byte of their own only behind another appender: a
// caller's POSIX lock on that byte, which the caller keeps for as long as
// it likes, is passed by, and the appenders' lock is waited for as before.
TEST_F(AppendProcessTest, ACallersLockOnTheQueueByteDoesNotHoldAnAppenderBack) {
  cpu_set_t processors;
  ASSERT_EQ(sched_getaffinity(0, sizeof processors, &processors), 0);
  if (CPU_COUNT(&processors) < 4) GTEST_SKIP() << "waiters line up with four processors or more";
  const std::string path = dir_.FileWith("queue", tqtest::RecordBytes("a", "x"));
  const pid_t appender = StartChild([&] {
    alarm(20);  // a wait for the caller's own lock would never end
    const int descriptor = open(path.c_str(), O_RDWR);
    struct flock lock = ByteLock(kQueueByte);
    if (descriptor < 0 || fcntl(descriptor, F_SETLK, &lock) != 0) return 90;
    const pid_t holder = HoldAppendersLock(path, 300000);
    if (holder <= 0) return 91;
    TQIndexMetaDataFile file;
    if (file.Create(path) != 0 || file.GoToEnd() != 0) return 92;
    if (ExitStatusOf(holder) != 0) return 93;
    if (file.WriteRecord("b", "y") != 8 || file.Close() != 0) return 94;
    return 0;
  });
  ASSERT_GT(appender, 0);
  EXPECT_EQ(ExitStatusOf(appender), 0);
  EXPECT_EQ(tqtest::ReadFile(path), tqtest::RecordBytes("a", "x") + tqtest::RecordBytes("b", "y"));
}

}  // namespace
