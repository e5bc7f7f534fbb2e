// Appenders in real processes: a writer killed at random moments, several
// writers at once, and a writer that meets a file-size limit. Each test
// checks the whole file afterwards, by the walk and by Find.
#include <signal.h>
#include <sys/resource.h>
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
  const FileCheck check = tqtest::CheckWalk(reader);
  // The refused records are no RecordOf records and must not show at all.
  EXPECT_EQ(check.foreign, std::vector<Record>{});
  for (const std::string& key : confirmed) {
    const auto seen = check.whole.find(key);
    EXPECT_TRUE(seen != check.whole.end() && seen->second == 1) << key;
  }
  EXPECT_EQ(LookUp(reader, last.first), last.second);
  EXPECT_EQ(LookUp(reader, confirmed.front()), *tqtest::ValueOf(confirmed.front()));
}

}  // namespace
