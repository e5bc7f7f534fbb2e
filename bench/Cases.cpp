#include "Cases.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <stdexcept>

#include "DeleteIndexFileParserBase.h"
#include "TQIndexMetaDataFile.h"

namespace tqbench {

namespace {

constexpr int kSapBackint = 61;
// What a bare reader uses for a line when it knows no better.
constexpr int kLineBytes = 1024;

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void Expect(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

FILE* OpenStream(const std::string& path, const char* mode) {
  FILE* file = fopen64(path.c_str(), mode);
  Expect(file != nullptr, "cannot open " + path);
  return file;
}

long long FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

// Compared a piece at a time: reading whole outputs into memory would free
// blocks large enough to change how the allocator serves later runs.
bool SameContents(const std::string& first, const std::string& second) {
  std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> pieceA(1 << 16), pieceB(1 << 16);
  for (;;) {
    a.read(pieceA.data(), static_cast<std::streamsize>(pieceA.size()));
    b.read(pieceB.data(), static_cast<std::streamsize>(pieceB.size()));
    if (a.gcount() != b.gcount()) return false;
    if (std::memcmp(pieceA.data(), pieceB.data(), static_cast<size_t>(a.gcount())) != 0)
      return false;
    if (a.gcount() == 0) return true;
  }
}

// Output files: each writer starts from a missing file.
std::string LibraryOutput(const Workspace& ws) { return ws.File("written-by-library.idx"); }
std::string FloorOutput(const Workspace& ws) { return ws.File("written-by-floor.idx"); }

void RemoveOutput(const std::string& path) { std::remove(path.c_str()); }

// ---- 1: walk -------------------------------------------------------------

double WalkLibrary(const Workspace& ws) {
  std::string key, value;
  long records = 0;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Open(ws.recordFile()) == 0, "Open");
    for (int rc = file.GetFirst(key, value); rc == 0; rc = file.GetNext(key, value)) ++records;
    file.Close();
  }
  const double seconds = watch.Seconds();
  Expect(records == kRecordCount, "walk record count");
  Expect(key == ws.lastRecord().key.data(), "walk last key");
  return seconds;
}

// The floor of the readers: a bare fgets loop over the file, which must
// meet `expectedLines` lines.
double FgetsLoop(const std::string& path, long expectedLines, const char* what) {
  char line[kLineBytes];
  long lines = 0;
  Stopwatch watch;
  FILE* file = OpenStream(path, "r");
  while (std::fgets(line, sizeof line, file) != nullptr) ++lines;
  std::fclose(file);
  const double seconds = watch.Seconds();
  Expect(lines == expectedLines, what);
  return seconds;
}

double WalkFloor(const Workspace& ws) {
  return FgetsLoop(ws.recordFile(), 2L * kRecordCount, "floor walk line count");
}

// ---- 2: find the last key -------------------------------------------------

double FindLibrary(const Workspace& ws) {
  const Record& last = ws.lastRecord();
  const std::string key = last.key.data();
  bool found = false;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Open(ws.recordFile()) == 0, "Open");
    const char* value = file.Find(key);
    found = value != nullptr && std::strcmp(value, last.value.data()) == 0;
    file.Close();
  }
  const double seconds = watch.Seconds();
  Expect(found, "Find of the last key");
  return seconds;
}

double FindFloor(const Workspace& ws) {
  const Record& last = ws.lastRecord();
  const std::string wanted = std::string("-") + last.key.data() + "\r\n";
  char line[kLineBytes];
  bool found = false;
  Stopwatch watch;
  FILE* file = OpenStream(ws.recordFile(), "r");
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strcmp(line, wanted.c_str()) != 0) continue;
    found = std::fgets(line, sizeof line, file) != nullptr;
    break;
  }
  std::fclose(file);
  const double seconds = watch.Seconds();
  Expect(found && std::strncmp(line + 1, last.value.data(), kValueLength) == 0,
         "floor find of the last key");
  return seconds;
}

// ---- 3: parse a pruning file ------------------------------------------------

double ParseLibrary(const Workspace& ws) {
  std::unique_ptr<DeleteIndexFileParserBase> parser(
      DeleteIndexFileParserBase::getParser(kSapBackint, ws.dir(), TCacheTypeSnap));
  Expect(parser != nullptr, "getParser");
  // A caller that parses again has dropped its last list just before, and
  // the new entries take its memory. The last run's list is kept until now
  // so that this holds whatever other cases ran in between; freeing it is
  // the caller's work, outside the clock, and so is the fresh list.
  static std::list<DeleteIndexEntry> lastRun;
  lastRun.clear();
  std::list<DeleteIndexEntry> entries;
  Stopwatch watch;
  const int rc = parser->parse(entries);
  const double seconds = watch.Seconds();
  Expect(rc == 1 && entries.size() == static_cast<size_t>(kPruningLineCount), "parse");
  Expect(entries.back().id == 1000000000LL + kPruningLineCount - 1, "parse last id");
  lastRun.swap(entries);
  return seconds;
}

double ParseFloor(const Workspace& ws) {
  return FgetsLoop(ws.pruningFile(), kPruningLineCount, "floor parse line count");
}

// ---- 4: write records -------------------------------------------------------

constexpr long long kWrittenRecordBytes = static_cast<long long>(kRecordBytes) * kRecordCount;

double WriteLibrary(const Workspace& ws) {
  const std::string path = LibraryOutput(ws);
  RemoveOutput(path);
  bool allWritten = true;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Create(path) == 0, "Create");
    // The strings are made per call, as a caller holding the bytes does:
    // the interface takes them by value.
    for (const Record& record : ws.records())
      allWritten &= file.WriteRecord(std::string(record.key.data(), kKeyLength),
                                     std::string(record.value.data(), kValueLength)) ==
                    static_cast<int>(kRecordBytes);
    Expect(file.Close() == 0, "Close");
  }
  const double seconds = watch.Seconds();
  Expect(allWritten && FileBytes(path) == kWrittenRecordBytes, "WriteRecord output");
  return seconds;
}

double WriteFloor(const Workspace& ws) {
  const std::string path = FloorOutput(ws);
  RemoveOutput(path);
  Stopwatch watch;
  FILE* file = OpenStream(path, "w");
  for (const Record& record : ws.records())
    std::fprintf(file, "-%s\r\n+%s\r\n", record.key.data(), record.value.data());
  Expect(std::fclose(file) == 0, "floor close");
  const double seconds = watch.Seconds();
  Expect(FileBytes(path) == kWrittenRecordBytes, "floor write output");
  return seconds;
}

// ---- 5: one long line -------------------------------------------------------

double ReadLongLineLibraryOnce(const Workspace& ws, size_t bytes) {
  size_t length = 0;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Open(ws.LongLineFile(bytes)) == 0, "Open");
    Expect(file.ReadLine() == 0, "ReadLine");
    length = std::strlen(file.mBuffer);
    file.Close();
  }
  const double seconds = watch.Seconds();
  Expect(length == bytes - 2, "ReadLine length");
  return seconds;
}

double ReadLongLineFloorOnce(const Workspace& ws, size_t bytes) {
  size_t length = 0;
  Stopwatch watch;
  FILE* file = OpenStream(ws.LongLineFile(bytes), "r");
  // Room for the whole line and its zero byte: one fgets reads it.
  char* line = static_cast<char*>(std::malloc(bytes + 1));
  Expect(line != nullptr, "floor allocation");
  if (std::fgets(line, static_cast<int>(bytes + 1), file) != nullptr) length = std::strlen(line);
  std::free(line);
  std::fclose(file);
  const double seconds = watch.Seconds();
  Expect(length == bytes, "floor fgets length");
  return seconds;
}

// ---- 6: wide-text values ------------------------------------------------------

long long WideOutputBytes(const Workspace& ws) {
  long long total = 0;
  for (int i = 0; i < kWideRecordCount; ++i)
    total += static_cast<long long>(ws.WideKey(i).size() +
                                    ws.wideTexts()[i % kWideDistinctTexts].value.size() + 6);
  return total;
}

const WideText& WideTextFor(const Workspace& ws, int i) {
  return ws.wideTexts()[static_cast<size_t>(i % kWideDistinctTexts)];
}

double WideWriteLibrary(const Workspace& ws) {
  const std::string path = LibraryOutput(ws);
  RemoveOutput(path);
  // The writer reads the blob only; the interface still asks for a mutable one.
  std::vector<WideText> texts = ws.wideTexts();
  bool allWritten = true;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Create(path) == 0, "Create");
    for (int i = 0; i < kWideRecordCount; ++i) {
      WideText& text = texts[static_cast<size_t>(i % kWideDistinctTexts)];
      allWritten &= file.WriteRecord(ws.WideKey(i), text.units.data(), text.count) > 0;
    }
    Expect(file.Close() == 0, "Close");
  }
  const double seconds = watch.Seconds();
  Expect(allWritten && FileBytes(path) == WideOutputBytes(ws), "wide-text output");
  return seconds;
}

double WideWriteFloor(const Workspace& ws) {
  const std::string path = FloorOutput(ws);
  RemoveOutput(path);
  bool allWritten = true;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Create(path) == 0, "Create");
    for (int i = 0; i < kWideRecordCount; ++i)
      allWritten &= file.WriteRecord(ws.WideKey(i), WideTextFor(ws, i).value) > 0;
    Expect(file.Close() == 0, "Close");
  }
  const double seconds = watch.Seconds();
  Expect(allWritten && FileBytes(path) == WideOutputBytes(ws), "byte-string output");
  return seconds;
}

std::string SizeName(size_t bytes) { return std::to_string(bytes / kMiB) + "MiB"; }

}  // namespace

TimedRun ReadLongLineLibrary(size_t bytes) {
  return [bytes](const Workspace& ws) { return ReadLongLineLibraryOnce(ws, bytes); };
}

TimedRun ReadLongLineFloor(size_t bytes) {
  return [bytes](const Workspace& ws) { return ReadLongLineFloorOnce(ws, bytes); };
}

std::vector<Case> AllCases() {
  std::vector<Case> cases = {
      {"walk", "1 walk, 1,000,000 records", WalkLibrary, WalkFloor, 1.3},
      {"find", "2 Find of the last key", FindLibrary, FindFloor, 1.3},
      {"parse", "3 parse, 1,000,000 lines", ParseLibrary, ParseFloor, 2.0},
      {"write", "4 WriteRecord x 1,000,000", WriteLibrary, WriteFloor, 1.0},
  };
  for (size_t bytes : LongLineSizes())
    cases.push_back({"readline_" + SizeName(bytes), "5 ReadLine, line of " + SizeName(bytes),
                     ReadLongLineLibrary(bytes), ReadLongLineFloor(bytes), 1.5});
  cases.push_back(
      {"widetext", "6 wide-text WriteRecord x 100,000", WideWriteLibrary, WideWriteFloor, 2.0});
  return cases;
}

void CheckWritersAgree(const Workspace& ws) {
  const std::pair<TimedRun, TimedRun> writers[] = {{WriteLibrary, WriteFloor},
                                                   {WideWriteLibrary, WideWriteFloor}};
  for (const auto& [library, floor] : writers) {
    library(ws);
    floor(ws);
    Expect(SameContents(LibraryOutput(ws), FloorOutput(ws)),
           "the library and its floor wrote different bytes");
  }
  RemoveOutput(LibraryOutput(ws));
  RemoveOutput(FloorOutput(ws));
}

}  // namespace tqbench
