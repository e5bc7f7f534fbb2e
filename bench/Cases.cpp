#include "Cases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>

#include "AppendCases.h"
#include "ChildRunner.h"
#include "DeleteIndexFileParserBase.h"
#include "Limits.h"
#include "RunSupport.h"
#include "TQIndexMetaDataFile.h"

namespace tqbench {

// Opening at the end makes tellg the size. The -1 for a file that cannot be opened matches no
// expected size, so the callers' checks fail on it.
long long FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

namespace {

constexpr int kSapBackint = 61;
// What a bare reader uses for a line when it knows no better.
constexpr int kLineBytes = 1024;

// The caller owns the stream and closes it. A failed open throws, so no caller tests for null.
FILE* OpenStream(const std::string& path, const char* mode) {
  FILE* file = fopen64(path.c_str(), mode);
  Expect(file != nullptr, "cannot open " + path);
  return file;
}

// Compared a piece at a time: reading whole outputs into memory would free
// blocks large enough to change how the allocator serves later runs.
bool SameContents(const std::string& first, const std::string& second) {
  // A file that cannot be opened counts as different, even when both are missing.
  std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> pieceA(1 << 16), pieceB(1 << 16);
  for (;;) {
    a.read(pieceA.data(), static_cast<std::streamsize>(pieceA.size()));
    b.read(pieceB.data(), static_cast<std::streamsize>(pieceB.size()));
    // The last read of a file comes up short, and gcount tells how many bytes of the piece are
    // valid. Two files of 100,000 bytes give 65,536, then 34,464, then 0; unequal counts mean that
    // one file ended first.
    if (a.gcount() != b.gcount()) return false;
    if (std::memcmp(pieceA.data(), pieceB.data(), static_cast<size_t>(a.gcount())) != 0)
      return false;
    // The counts are equal here, so one zero means that both files are at their end.
    if (a.gcount() == 0) return true;
  }
}

// ---- 1: walk -------------------------------------------------------------

double WalkLibrary(const Workspace& ws) {
  // Declared outside the timed block because the check below needs the last key. It relies on the
  // GetNext that ends the loop leaving `key` as it was.
  std::string key, value;
  long records = 0;
  Stopwatch watch;
  {
    // The inner block puts the file's destructor inside the measured time.
    TQIndexMetaDataFile file;
    Expect(file.Open(ws.recordFile()) == 0, "Open");
    // Any nonzero code ends the loop, an error as well as the end of the file; the record count
    // checked below tells the two apart.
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
  // fgets takes at most 1,023 bytes a call here, so a longer line would be counted more than once
  // and fail the line count.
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
  // A record is two lines, one for the key and one for the value, so 1,000,000 records give
  // 2,000,000 lines.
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
    // Compared before Close, so the check does not depend on the returned pointer outliving the
    // open file.
    found = value != nullptr && std::strcmp(value, last.value.data()) == 0;
    file.Close();
  }
  const double seconds = watch.Seconds();
  Expect(found, "Find of the last key");
  return seconds;
}

double FindFloor(const Workspace& ws) {
  const Record& last = ws.lastRecord();
  // fgets keeps the line end, so the wanted text carries the marker and CR LF. Comparing whole
  // lines also keeps a key from matching a longer one that starts with it: "-K1\r\n" differs from
  // "-K10\r\n".
  const std::string wanted = std::string("-") + last.key.data() + "\r\n";
  char line[kLineBytes];
  bool found = false;
  Stopwatch watch;
  FILE* file = OpenStream(ws.recordFile(), "r");
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strcmp(line, wanted.c_str()) != 0) continue;
    // Reads the value line over the key line; `line` is declared outside the loop so that the
    // value can be checked after the clock stops.
    found = std::fgets(line, sizeof line, file) != nullptr;
    break;
  }
  std::fclose(file);
  const double seconds = watch.Seconds();
  // Skips the "+" and compares kValueLength characters, which leaves the CR LF out of the
  // comparison.
  Expect(found && std::strncmp(line + 1, last.value.data(), kValueLength) == 0,
         "floor find of the last key");
  return seconds;
}

// ---- 3: parse a pruning file ------------------------------------------------

double ParseLibrary(const Workspace& ws) {
  // The parser is made before the clock starts, so only parse itself is measured.
  std::unique_ptr<DeleteIndexFileParserBase> parser(
      DeleteIndexFileParserBase::getParser(kSapBackint, ws.dir(), TCacheTypeSnap));
  Expect(parser != nullptr, "getParser");
  // The last parse's entries go outside the clock, as a caller drops them
  // before it parses again; so does this fresh list.
  LastParse().clear();
  std::list<DeleteIndexEntry> entries;
  Stopwatch watch;
  const int rc = parser->parse(entries);
  const double seconds = watch.Seconds();
  // parse reports success with 1, unlike Open and Create, which report it with 0. The size is
  // checked first because back() needs a list that is not empty.
  Expect(rc == 1 && entries.size() == static_cast<size_t>(kPruningLineCount), "parse");
  // With 1,000,000 lines the last id is 1,000,999,999.
  Expect(entries.back().id == 1000000000LL + kPruningLineCount - 1, "parse last id");
  // Swapping hands over the list's nodes without copying or freeing them; the next run's clear
  // pays for that before its clock starts.
  LastParse().swap(entries);
  return seconds;
}

double ParseFloor(const Workspace& ws) {
  return FgetsLoop(ws.pruningFile(), kPruningLineCount, "floor parse line count");
}

// ---- 4: write records -------------------------------------------------------

// Writes the records through one object; `appending` positions it with
// GoToEnd first.
double WriteRecords(const Workspace& ws, bool appending) {
  // Starts false, so the check fails unless TimeWriteRecords reports success.
  bool allWritten = false;
  const double seconds = TimeWriteRecords(ws.records(), LibraryOutput(ws), appending, &allWritten);
  Expect(allWritten, "WriteRecord output");
  return seconds;
}

double WriteLibrary(const Workspace& ws) { return WriteRecords(ws, false); }
double AppendLibrary(const Workspace& ws) { return WriteRecords(ws, true); }

double WriteFloor(const Workspace& ws) {
  const std::string path = FloorOutput(ws);
  // Removed before the clock starts; otherwise opening with "w" would truncate the previous output
  // inside the measured time.
  RemoveOutput(path);
  Stopwatch watch;
  FILE* file = OpenStream(path, "w");
  for (const Record& record : ws.records())
    std::fprintf(file, "-%s\r\n+%s\r\n", record.key.data(), record.value.data());
  // fclose writes out what stdio still buffers, so it belongs inside the clock, and a write error
  // held back until then shows in its result.
  Expect(std::fclose(file) == 0, "floor close");
  const double seconds = watch.Seconds();
  // The fprintf results are not looked at one by one; a record cut short shows up here as a wrong
  // file size.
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
    // Measured while the file is open, since the buffer belongs to the file object.
    length = std::strlen(file.mBuffer);
    file.Close();
  }
  const double seconds = watch.Seconds();
  // `bytes` counts the line with its two-byte ending, which ReadLine drops and the fgets floor
  // keeps. A line of 1,048,576 bytes must give 1,048,574 here.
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
  // fgets takes its size as an int, so bytes + 1 must not exceed 2,147,483,647.
  if (std::fgets(line, static_cast<int>(bytes + 1), file) != nullptr) length = std::strlen(line);
  std::free(line);
  std::fclose(file);
  const double seconds = watch.Seconds();
  Expect(length == bytes, "floor fgets length");
  return seconds;
}

// ---- 6: wide-text values ------------------------------------------------------

double WideWriteLibrary(const Workspace& ws, TextMix mix) {
  // The blobs are copied and the old output is removed before the clock starts, so the time covers
  // creating the file, converting and writing the records, and closing.
  const std::string path = LibraryOutput(ws);
  RemoveOutput(path);
  // The writer reads the blob only; the interface still asks for a mutable one.
  std::vector<WideText> texts = ws.wideTexts(mix);
  bool allWritten = true;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Create(path) == 0, "Create");
    for (int i = 0; i < kWideRecordCount; ++i) {
      // The texts repeat in a cycle: record kWideDistinctTexts takes text 0 again. The floor and
      // WideOutputBytes use the same index, and must, or the sizes and bytes would differ.
      WideText& text = texts[static_cast<size_t>(i % kWideDistinctTexts)];
      // A positive result means success. `&=` does not short-circuit, so the remaining records are
      // still written after a failure and the check comes once, at the end.
      allWritten &= file.WriteRecord(ws.WideKey(i), text.units.data(), text.count) > 0;
    }
    Expect(file.Close() == 0, "Close");
  }
  const double seconds = watch.Seconds();
  Expect(allWritten && FileBytes(path) == WideOutputBytes(ws, mix), "wide-text output");
  return seconds;
}

// The byte-string write of the same UTF-8 values.
double WideWriteFloor(const Workspace& ws, TextMix mix) {
  const std::string path = FloorOutput(ws);
  RemoveOutput(path);
  // A reference is enough here, unlike in WideWriteLibrary, because the stored UTF-8 values are
  // only read.
  const std::vector<WideText>& texts = ws.wideTexts(mix);
  bool allWritten = true;
  Stopwatch watch;
  {
    TQIndexMetaDataFile file;
    Expect(file.Create(path) == 0, "Create");
    for (int i = 0; i < kWideRecordCount; ++i)
      allWritten &= file.WriteRecord(ws.WideKey(i),
                                     texts[static_cast<size_t>(i % kWideDistinctTexts)].value) > 0;
    Expect(file.Close() == 0, "Close");
  }
  const double seconds = watch.Seconds();
  Expect(allWritten && FileBytes(path) == WideOutputBytes(ws, mix), "byte-string output");
  return seconds;
}

// Binds the mix so that a function of two arguments fits TimedRun. Both captures are copies, so
// the callable may outlive this call.
TimedRun WideWrite(double (*run)(const Workspace&, TextMix), TextMix mix) {
  return [run, mix](const Workspace& ws) { return run(ws, mix); };
}

// Whole division: 1.5 MiB gives "1MiB". Sizes that are not whole MiB could therefore share a name,
// and with it a case id.
std::string SizeName(size_t bytes) { return std::to_string(bytes / kMiB) + "MiB"; }

}  // namespace

// The 6 bytes per record are "-", "+" and two CR LF pairs: a key of 10 bytes with a value of 100
// adds 116.
long long WideOutputBytes(const Workspace& ws, TextMix mix) {
  const std::vector<WideText>& texts = ws.wideTexts(mix);
  long long total = 0;
  for (int i = 0; i < kWideRecordCount; ++i)
    total += static_cast<long long>(
        ws.WideKey(i).size() + texts[static_cast<size_t>(i % kWideDistinctTexts)].value.size() + 6);
  return total;
}

// Holds its own copy of the size, so the callable can be stored in a Case; the file is opened anew
// on each run.
TimedRun ReadLongLineLibrary(size_t bytes) {
  return [bytes](const Workspace& ws) { return ReadLongLineLibraryOnce(ws, bytes); };
}

TimedRun ReadLongLineFloor(size_t bytes) {
  return [bytes](const Workspace& ws) { return ReadLongLineFloorOnce(ws, bytes); };
}

namespace {

// ---- 7: the portable build's writer ----------------------------------------

#if defined(TQINDEX_BENCH_WRITER) && defined(TQINDEX_BENCH_PORTABLE_WRITER)

// Runs the writer program `program` on the records, writing `output`; the
// seconds of its timed loop, as it printed them.
double RunWriter(const Workspace& ws, const char* program, const char* mode,
                 const std::string& output) {
  // The child's standard output goes to this file. It is truncated for each run, so a time left by
  // an earlier run is not read again.
  const std::string said = ws.File("writer-seconds.txt");
  const ChildResult result =
      ChildRunner::Run({{program, mode, output}, said, ws.File("writer-errors.txt")});
  // Besides the program's own exit codes, 127 means that it could not be executed, and 128 plus a
  // signal that it was killed: 139 for signal 11.
  Expect(result.status == 0,
         std::string(program) + " failed, status " + std::to_string(result.status));
  double seconds = -1;
  FILE* file = std::fopen(said.c_str(), "r");
  // The null test comes first, so a file that does not open counts as a failed read. The stream is
  // closed before the Expect below can throw.
  const bool read = file != nullptr && std::fscanf(file, "%lf", &seconds) == 1;
  if (file != nullptr) std::fclose(file);
  Expect(read && seconds > 0, std::string(program) + " printed no time");
  return seconds;
}

// The lambda keeps the pointer, not the text, so `mode` must outlive the callable; the callers
// pass string literals. Writing to LibraryOutput while NativeWriter uses FloorOutput lets the two
// files be compared.
TimedRun PortableWriter(const char* mode) {
  return [mode](const Workspace& ws) {
    return RunWriter(ws, TQINDEX_BENCH_PORTABLE_WRITER, mode, LibraryOutput(ws));
  };
}

TimedRun NativeWriter(const char* mode) {
  return [mode](const Workspace& ws) {
    return RunWriter(ws, TQINDEX_BENCH_WRITER, mode, FloorOutput(ws));
  };
}

const char kPortableNote[] =
    "8: the portable build (every fallback of the platform layer taken) against the\n"
    "   native one, each writing the records of 4 in a process of its own; the floor\n"
    "   column is the native build, so the ratio is what the fallbacks cost. The goal\n"
    "   is the appending writer's, which batches its records as the native one does;\n"
    "   a stream that does not append passes its records to fwrite, reported only.";

// Goal 0 leaves the plain write without a goal. The appending case may take up to twice the native
// time: 3.0 s against 1.5 s still meets 2.0. Neither has a limit, hence nullptr and 0.
void AddPortableWriterCases(std::vector<Case>* cases) {
  cases->push_back({"portable_write", "8 portable WriteRecord x 1,000,000", PortableWriter("write"),
                    NativeWriter("write"), 0, nullptr, 0, kPortableNote});
  cases->push_back({"portable_append", "8 portable WriteRecord after GoToEnd",
                    PortableWriter("append"), NativeWriter("append"), 2.0, nullptr, 0,
                    kPortableNote});
}

// Each call builds a callable, runs it at once and drops the seconds. The comparison stays inside
// the loop because the next mode overwrites both files.
void CheckPortableWriterAgrees(const Workspace& ws) {
  for (const char* mode : {"write", "append"}) {
    PortableWriter(mode)(ws);
    NativeWriter(mode)(ws);
    Expect(SameContents(LibraryOutput(ws), FloorOutput(ws)),
           "the portable and the native build wrote different bytes");
  }
}

#else

// Without both writer programs these do nothing, so AllCases and CheckWritersAgree can call them
// in every build.
void AddPortableWriterCases(std::vector<Case>*) {}
void CheckPortableWriterAgrees(const Workspace&) {}

#endif

}  // namespace

const char kLineFeedScanNote[] =
    "1, 2 against the scan: the limit column is read(2) of 1 MiB blocks and memchr\n"
    "   of every LF of the same file, nothing else; the walk and Find must not pay\n"
    "   for a look at each line.";

const char kWideTextNote[] =
    "6: the floor is the byte-string WriteRecord of the same UTF-8 values, reported\n"
    "   without a goal; the limit is the host library's own conversion of the texts\n"
    "   plus that byte-string write, so its ratio is the wide-text writer's own cost.";

std::vector<Case> AllCases() {
  using M = TextMix;
  std::vector<Case> cases = {
      {"walk", "1 walk, 1,000,000 records", WalkLibrary, WalkFloor, 1.3, WalkLimit, 1.25},
      {"find", "2 Find of the last key", FindLibrary, FindFloor, 1.3, FindLimit, 1.25},
      {"walk_scan", "1 walk against the LF scan", WalkLibrary, WalkFloor, 1.3, LineFeedScan, 0.9,
       kLineFeedScanNote},
      {"find_scan", "2 Find against the LF scan", FindLibrary, FindFloor, 1.3, LineFeedScan, 1.0,
       kLineFeedScanNote},
      {"parse", "3 parse, 1,000,000 lines", ParseLibrary, ParseFloor, 2.0, ParseLimit, 1.1},
      {"write", "4 WriteRecord x 1,000,000", WriteLibrary, WriteFloor, 1.0, WriteLimit, 1.15},
      {"append", "4 WriteRecord x 1,000,000 after GoToEnd", AppendLibrary, WriteFloor, 1.0,
       WriteLimit, 1.15},
  };
  for (size_t bytes : LongLineSizes())
    cases.push_back({"readline_" + SizeName(bytes), "5 ReadLine, line of " + SizeName(bytes),
                     ReadLongLineLibrary(bytes), ReadLongLineFloor(bytes), 1.5, nullptr, 0, "",
                     bytes / kMiB});
  cases.push_back({"widetext", "6 wide-text x 100,000, one language",
                   WideWrite(WideWriteLibrary, M::kOneLanguage),
                   WideWrite(WideWriteFloor, M::kOneLanguage), 0, WideWriteLimit(M::kOneLanguage),
                   1.15, kWideTextNote});
  cases.push_back({"widetext_mixed", "6 wide-text x 100,000, mixed characters",
                   WideWrite(WideWriteLibrary, M::kPerCharacter),
                   WideWrite(WideWriteFloor, M::kPerCharacter), 0, WideWriteLimit(M::kPerCharacter),
                   1.15, kWideTextNote});
  AddPortableWriterCases(&cases);
  AddAppendCases(&cases);
  return cases;
}

// Catches what the size checks in the runs cannot, files of equal length with different bytes. The
// seconds that the runs return are ignored.
void CheckWritersAgree(const Workspace& ws) {
  struct Writers {
    TimedRun library, floor, limit;
  };
  const Writers writers[] = {
      {WriteLibrary, WriteFloor, WriteLimit},
      {AppendLibrary, WriteFloor, WriteLimit},
      {WideWrite(WideWriteLibrary, TextMix::kOneLanguage),
       WideWrite(WideWriteFloor, TextMix::kOneLanguage), WideWriteLimit(TextMix::kOneLanguage)},
      {WideWrite(WideWriteLibrary, TextMix::kPerCharacter),
       WideWrite(WideWriteFloor, TextMix::kPerCharacter), WideWriteLimit(TextMix::kPerCharacter)},
  };
  for (const Writers& w : writers) {
    w.library(ws);
    w.floor(ws);
    w.limit(ws);
    // Two comparisons cover all three files: if the floor and the limit both equal the library's
    // output, they equal each other. This must happen before the next row reuses the paths.
    Expect(SameContents(LibraryOutput(ws), FloorOutput(ws)) &&
               SameContents(LibraryOutput(ws), LimitOutput(ws)),
           "the library, its floor and its limit wrote different bytes");
  }
  CheckPortableWriterAgrees(ws);
  // Reached only when everything agreed; a mismatch throws earlier and leaves the files in place
  // to be looked at.
  RemoveOutput(LibraryOutput(ws));
  RemoveOutput(FloorOutput(ws));
  RemoveOutput(LimitOutput(ws));
}

}  // namespace tqbench
