// The records that the write cases hand to the library, and the timed loop
// that writes them, shared by the benchmark and the writer it runs against
// the portable build, so that both time the same work on the same bytes.
#ifndef TQINDEX_BENCH_RECORDS_H
#define TQINDEX_BENCH_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tqbench {

constexpr int kRecordCount = 1000000;

// Fixed widths keep every record at 49 bytes on disk.
constexpr size_t kKeyLength = 19;
constexpr size_t kValueLength = 24;
constexpr size_t kRecordBytes = 1 + kKeyLength + 2 + 1 + kValueLength + 2;
constexpr long long kWrittenRecordBytes = static_cast<long long>(kRecordBytes) * kRecordCount;

struct Record {
  std::array<char, kKeyLength + 1> key;
  std::array<char, kValueLength + 1> value;
};

// The i-th record of the record file.
inline Record MakeRecord(int i) {
  Record record;
  std::snprintf(record.key.data(), record.key.size(), "vol0001/obj_%07d", i);
  std::snprintf(record.value.data(), record.value.size(), "size=%09d;gen=%05d",
                static_cast<int>((i * 7919LL) % 1000000000), i % 100000);
  return record;
}

// Writes the records to a new file at `path` through one object and
// returns the seconds it took; `appending` positions the object with
// GoToEnd first, as appenders do, so that every hand-over takes the
// appenders' lock and looks at the file's size. Sets *allWritten to whether
// every step succeeded and the file holds every record's bytes.
double TimeWriteRecords(const std::vector<Record>& records, const std::string& path, bool appending,
                        bool* allWritten);

}  // namespace tqbench

#endif  // TQINDEX_BENCH_RECORDS_H
