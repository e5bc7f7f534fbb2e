#include "AppendCases.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Records.h"
#include "RunSupport.h"
#include "TQIndexMetaDataFile.h"

namespace tqbench {

namespace {

// The library's writing buffer, the size of its hand-overs.
constexpr size_t kHandOverBytes = size_t{1} << 20;

// ---- 9: GoToEnd just below a multiple of the buffer's size ------------------

// One record that fills a file to 24 bytes below 1 MiB: the room left up
// to the buffer's next multiple is smaller than one record.
constexpr long long kBelowTheMark = (1LL << 20) - 24;

std::string PaddingRecord() {
  const size_t value = static_cast<size_t>(kBelowTheMark) - 1 - 3 - 2 - 1 - 2;
  return "-pad\r\n+" + std::string(value, 'p') + "\r\n";
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// Create, GoToEnd and the records of case 4 on a file of `before` bytes.
double AppendAfter(const Workspace& ws, const std::string& path, const std::string& before) {
  RemoveOutput(path);
  Expect(WriteWholeFile(path, before), "cannot prepare " + path);
  Stopwatch watch;
  bool ok = true;
  {
    TQIndexMetaDataFile file;
    ok = file.Create(path) == 0 && file.GoToEnd() == 0;
    for (const Record& record : ws.records())
      ok &= file.WriteRecord(std::string(record.key.data(), kKeyLength),
                             std::string(record.value.data(), kValueLength)) ==
            static_cast<int>(kRecordBytes);
    ok &= file.Close() == 0;
  }
  const double seconds = watch.Seconds();
  Expect(ok && FileBytes(path) == static_cast<long long>(before.size()) + kWrittenRecordBytes,
         "append after " + std::to_string(before.size()) + " bytes");
  return seconds;
}

double AppendBelowTheMark(const Workspace& ws) {
  return AppendAfter(ws, LibraryOutput(ws), PaddingRecord());
}

double AppendToEmpty(const Workspace& ws) { return AppendAfter(ws, FloorOutput(ws), ""); }

// ---- 10: appenders at once ---------------------------------------------------

// The records of case 4 as plain writes of whole records, each as large as
// the library's hand-overs: as many records as its buffer holds. The key
// and value strings are made per record, as the library's caller makes
// them, and copied into the block.
bool WriteRecordsPlainly(const Workspace& ws, const std::string& path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  const size_t perWrite = kHandOverBytes / kRecordBytes;
  std::vector<char> block(perWrite * kRecordBytes);
  bool ok = true;
  const std::vector<Record>& records = ws.records();
  for (size_t first = 0; first < records.size() && ok; first += perWrite) {
    char* at = block.data();
    for (size_t i = first; i < records.size() && i < first + perWrite; ++i) {
      const std::string key(records[i].key.data(), kKeyLength);
      const std::string value(records[i].value.data(), kValueLength);
      *at++ = '-';
      at = static_cast<char*>(std::memcpy(at, key.data(), key.size())) + key.size();
      at = static_cast<char*>(std::memcpy(at, "\r\n+", 3)) + 3;
      at = static_cast<char*>(std::memcpy(at, value.data(), value.size())) + value.size();
      at = static_cast<char*>(std::memcpy(at, "\r\n", 2)) + 2;
    }
    const size_t length = static_cast<size_t>(at - block.data());
    ok = write(descriptor, block.data(), length) == static_cast<ssize_t>(length);
  }
  return close(descriptor) == 0 && ok;
}

bool AppendRecordsThroughTheLibrary(const Workspace& ws, const std::string& path) {
  TQIndexMetaDataFile file;
  bool ok = file.Create(path) == 0 && file.GoToEnd() == 0;
  for (const Record& record : ws.records())
    ok = ok && file.WriteRecord(std::string(record.key.data(), kKeyLength),
                                std::string(record.value.data(), kValueLength)) ==
                   static_cast<int>(kRecordBytes);
  return file.Close() == 0 && ok;
}

using Writer = bool (*)(const Workspace&, const std::string&);

// `processes` processes, each writing the records of case 4 to one file at
// once, on every processor or on the first two only; the seconds from
// their start together to the end of the last.
double Together(const Workspace& ws, const std::string& path, Writer writer, int processes,
                bool twoProcessors) {
  RemoveOutput(path);
  int start[2];
  Expect(pipe(start) == 0, "pipe");
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(start[1]);
      if (twoProcessors) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        CPU_SET(1, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(3);
      }
      char byte;
      if (read(start[0], &byte, 1) != 0) _exit(4);
      _exit(writer(ws, path) ? 0 : 5);
    }
    Expect(child > 0, "fork");
    children.push_back(child);
  }
  close(start[0]);
  usleep(20000);  // every child waits at the start
  Stopwatch watch;
  close(start[1]);
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  const double seconds = watch.Seconds();
  Expect(ok, "a writer of " + std::to_string(processes) + " failed");
  Expect(FileBytes(path) == processes * kWrittenRecordBytes,
         "the writers of " + std::to_string(processes) + " wrote a file of another size");
  RemoveOutput(path);
  return seconds;
}

TimedRun Appenders(Writer writer, bool library, int processes, bool twoProcessors) {
  return [=](const Workspace& ws) {
    return Together(ws, library ? LibraryOutput(ws) : FloorOutput(ws), writer, processes,
                    twoProcessors);
  };
}

const char kCliffNote[] =
    "9: the records of 4 appended after GoToEnd on a file that ends 24 bytes below\n"
    "   1 MiB, against the same on an empty file (the floor column).";

const char kAppendersNote[] =
    "10: N processes append the records of 4 each to one file at once, against the\n"
    "   same processes writing the same whole records with plain O_APPEND writes of\n"
    "   the library's hand-over size (the floor column); the goal, 1.11, is 0.9 of\n"
    "   the plain writes' records per second. \"2 cores\": every process on CPUs 0, 1.";

}  // namespace

void AddAppendCases(std::vector<Case>* cases) {
  cases->push_back({"append_below_mark", "9 GoToEnd 24 bytes below 1 MiB, 1,000,000 records",
                    AppendBelowTheMark, AppendToEmpty, 1.1, nullptr, 0, kCliffNote});
  struct Row {
    int processes;
    bool twoProcessors;
    double goal;
  };
  const Row rows[] = {{1, false, 0},
                      {4, false, 1.0 / 0.9},
                      {16, false, 1.0 / 0.9},
                      {4, true, 1.0 / 0.9},
                      {16, true, 1.0 / 0.9}};
  for (const Row& row : rows) {
    const std::string n = std::to_string(row.processes);
    const std::string where = row.twoProcessors ? ", 2 cores" : "";
    cases->push_back(
        {"appenders_" + n + (row.twoProcessors ? "_2cores" : ""),
         "10 " + n + " appenders x 1,000,000" + where,
         Appenders(AppendRecordsThroughTheLibrary, true, row.processes, row.twoProcessors),
         Appenders(WriteRecordsPlainly, false, row.processes, row.twoProcessors), row.goal, nullptr,
         0, kAppendersNote});
  }
}

}  // namespace tqbench
