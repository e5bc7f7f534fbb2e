// Index metadata file content: the record walk, lookups and the line reader
// must give exactly what the record file model gives for the same bytes, and
// records appended to the file must land after them byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RecordFileModel.h"
#include "TQIndexMetaDataFile.h"

namespace {

using fuzz::Escaped;
using fuzz::ModelLine;
using fuzz::ModelRead;
using fuzz::RecordFileModel;

const char kZeroLineMessage[] = "DEBUG TQIndexMetaDataFile::ReadLine: File ends with empty line";

// Enough lookups to reach keys deep in the file while each input stays fast.
constexpr size_t kMaxKeysLookedUp = 16;

// Reading logs only when a line begins with a zero byte.
void ExpectZeroLineMessages(int expected, const char* during) {
  std::vector<std::string> lines = fuzz::TakeLogLines();
  FUZZ_EXPECT(static_cast<int>(lines.size()) == expected,
              std::string(during) + ": " + std::to_string(lines.size()) + " log lines, model " +
                  std::to_string(expected));
  for (const std::string& line : lines)
    FUZZ_EXPECT(line == kZeroLineMessage, std::string(during) + ": " + line);
}

void OpenOrDie(TQIndexMetaDataFile& file, const std::string& path) {
  FUZZ_EXPECT(file.Open(path) == 0, "cannot open " + path);
  fuzz::TakeLogLines();
}

struct WalkState {
  std::string key = "(key untouched)";
  std::string value = "(value untouched)";
};

void ExpectSameStep(int rc, int modelRc, const WalkState& got, const WalkState& want,
                    const char* step) {
  FUZZ_EXPECT(rc == modelRc, std::string(step) + " returned " + std::to_string(rc) + ", model " +
                                 std::to_string(modelRc));
  FUZZ_EXPECT(got.key == want.key, std::string(step) + " key \"" + Escaped(got.key) +
                                       "\", model \"" + Escaped(want.key) + "\"");
  FUZZ_EXPECT(got.value == want.value, std::string(step) + " value \"" + Escaped(got.value) +
                                           "\", model \"" + Escaped(want.value) + "\"");
}

struct Record {
  std::string key;
  std::string value;
};

// Walks every record; returns the records met.
std::vector<Record> CheckWalk(TQIndexMetaDataFile& file, const RecordFileModel& model) {
  RecordFileModel::Cursor cursor;
  WalkState got, want;
  std::vector<Record> records;
  int rc = file.GetFirst(got.key, got.value);
  int modelRc = model.First(cursor, want.key, want.value);
  ExpectSameStep(rc, modelRc, got, want, "GetFirst");
  while (rc == 0) {
    records.push_back({got.key, got.value});
    rc = file.GetNext(got.key, got.value);
    modelRc = model.Next(cursor, want.key, want.value);
    ExpectSameStep(rc, modelRc, got, want, "GetNext");
  }
  ExpectZeroLineMessages(cursor.zeroLineMessages, "walk");
  return records;
}

// Keys to look up: those of the records met, every key line's key (a key
// line without its value line included), and some that are not there.
std::vector<std::string> KeysToLookUp(const RecordFileModel& model,
                                      const std::vector<Record>& records) {
  std::set<std::string> keys;
  for (const Record& record : records) {
    if (keys.size() >= kMaxKeysLookedUp) break;
    keys.insert(record.key);
  }
  for (const ModelLine& line : model.lines()) {
    if (keys.size() >= kMaxKeysLookedUp) break;
    if (!line.text.empty() && line.text[0] == '-') keys.insert(line.text.substr(1));
  }
  std::vector<std::string> chosen;
  for (const std::string& key : keys) {
    if (chosen.size() >= kMaxKeysLookedUp) break;
    chosen.push_back(key);
  }
  const std::string some = chosen.empty() ? std::string("k") : chosen.front();
  chosen.push_back("");
  chosen.push_back(some + "\x01");
  chosen.push_back(some.substr(0, some.size() / 2));
  chosen.push_back(some + std::string(1, '\0') + "tail");  // compared up to the zero byte
  chosen.push_back(std::string(3000, 'k'));
  return chosen;
}

// Find of `key` gives the model's value, or nothing when the model finds none.
// Returns the model's cursor after the lookup.
RecordFileModel::Cursor CheckFind(TQIndexMetaDataFile& file, const RecordFileModel& model,
                                  const std::string& key, bool* found) {
  RecordFileModel::Cursor cursor;
  std::string modelValue;
  *found = model.Find(cursor, key, modelValue);
  file.mFindStatus = 12345;
  const char* value = file.Find(key);
  const std::string what = "Find(\"" + Escaped(key) + "\")";
  FUZZ_EXPECT((value != nullptr) == *found, what + (*found ? " found nothing" : " found a value"));
  if (value == nullptr) {
    FUZZ_EXPECT(file.mFindStatus == -1,
                what + " left mFindStatus " + std::to_string(file.mFindStatus));
  } else {
    FUZZ_EXPECT(value > file.mBuffer && value < file.mBuffer + file.mSize,
                what + " points outside the line buffer");
    FUZZ_EXPECT(modelValue == value,
                what + " gave \"" + Escaped(value) + "\", model \"" + Escaped(modelValue) + "\"");
    FUZZ_EXPECT(file.mFindStatus == 12345, what + " wrote mFindStatus on success");
  }
  ExpectZeroLineMessages(cursor.zeroLineMessages, "Find");
  cursor.zeroLineMessages = 0;
  return cursor;
}

void CheckLookups(TQIndexMetaDataFile& file, const RecordFileModel& model,
                  const std::vector<Record>& records) {
  for (const std::string& key : KeysToLookUp(model, records)) {
    bool found = false;
    RecordFileModel::Cursor cursor = CheckFind(file, model, key, &found);
    if (!found) continue;
    // The walk goes on after the record found.
    WalkState got, want;
    const int rc = file.GetNext(got.key, got.value);
    const int modelRc = model.Next(cursor, want.key, want.value);
    ExpectSameStep(rc, modelRc, got, want,
                   ("GetNext after Find(\"" + Escaped(key) + "\")").c_str());
    ExpectZeroLineMessages(cursor.zeroLineMessages, "GetNext after Find");
  }
}

// ReadLine through the file on a new object: texts, results and the growth
// of mSize line by line.
void CheckLineReads(TQIndexMetaDataFile& file, const RecordFileModel& model) {
  RecordFileModel::Cursor cursor;
  int modelSize = 0;
  for (size_t number = 1;; ++number) {
    const ModelLine* line = nullptr;
    const ModelRead expected = model.Read(cursor, &line);
    const int rc = file.ReadLine();
    const std::string what = "ReadLine of line " + std::to_string(number);
    modelSize =
        RecordFileModel::BufferSizeAfter(modelSize, expected == ModelRead::kLine ? line : nullptr);
    FUZZ_EXPECT(file.mSize == modelSize, what + ": mSize " + std::to_string(file.mSize) +
                                             ", model " + std::to_string(modelSize));
    if (expected != ModelRead::kLine) {
      FUZZ_EXPECT(rc == -1, what + " returned " + std::to_string(rc) + " at the end");
      break;
    }
    FUZZ_EXPECT(rc == 0, what + " returned " + std::to_string(rc));
    FUZZ_EXPECT(line->text == file.mBuffer, what + " gave \"" + Escaped(file.mBuffer) +
                                                "\", model \"" + Escaped(line->text) + "\"");
  }
  ExpectZeroLineMessages(cursor.zeroLineMessages, "ReadLine");
}

std::string RecordBytes(const Record& record) {
  return "-" + record.key + "\r\n+" + record.value + "\r\n";
}

void ExpectWritten(TQIndexMetaDataFile& file, const Record& record, std::string& expected) {
  const int rc = file.WriteRecord(record.key, record.value);
  const std::string bytes = RecordBytes(record);
  FUZZ_EXPECT(rc == static_cast<int>(bytes.size()),
              "WriteRecord(\"" + Escaped(record.key) + "\") returned " + std::to_string(rc));
  expected += bytes;
}

// Where GoToEnd cuts a file of `bytes` before appending: a run of zero
// bytes at its end goes, then a last line without LF, then every key line
// left at the end; no other whole line.
size_t SettledEnd(const std::string& bytes) {
  const size_t lastNonZero = bytes.find_last_not_of('\0');
  size_t end = lastNonZero == std::string::npos ? 0 : lastNonZero + 1;
  const auto afterLastLineFeed = [&bytes](size_t before) -> size_t {
    if (before == 0) return 0;
    const size_t lineFeed = bytes.rfind('\n', before - 1);
    return lineFeed == std::string::npos ? 0 : lineFeed + 1;
  };
  if (end > 0 && bytes[end - 1] != '\n') end = afterLastLineFeed(end);
  while (end > 0) {
    const size_t lineStart = afterLastLineFeed(end - 1);
    if (bytes[lineStart] != '-') break;
    end = lineStart;
  }
  return end;
}

// Appends the records met, in reverse order, to the file opened by Create:
// the file must then hold its old bytes up to where GoToEnd cut them, and
// exactly those records.
// A lookup on the same object, before Close, sees them; a record that holds
// a line feed is refused; a write after that lookup goes to the end again.
void CheckAppends(const fuzz::MemoryFile& input, const std::string& before,
                  std::vector<Record> records) {
  if (records.size() > kMaxKeysLookedUp) records.resize(kMaxKeysLookedUp);
  std::reverse(records.begin(), records.end());
  records.push_back({"appended", "value"});

  TQIndexMetaDataFile file;
  FUZZ_EXPECT(file.Create(input.path()) == 0, "cannot Create " + input.path());
  FUZZ_EXPECT(file.GoToEnd() == 0, "GoToEnd failed");
  const size_t end = SettledEnd(before);
  const std::vector<std::string> cut = fuzz::TakeLogLines();
  std::vector<std::string> expectedCut;
  if (end < before.size())
    expectedCut.push_back("ERROR TQIndexMetaDataFile::GoToEnd: file ended inside a record; cut " +
                          std::to_string(before.size() - end) + " bytes at offset " +
                          std::to_string(end) + " before appending");
  FUZZ_EXPECT(cut == expectedCut, "GoToEnd logged " + std::to_string(cut.size()) +
                                      " lines for a cut at " + std::to_string(end) + " of " +
                                      std::to_string(before.size()) + " bytes");
  std::string expected = before.substr(0, end);
  for (const Record& record : records) ExpectWritten(file, record, expected);

  FUZZ_EXPECT(file.WriteRecord("key", "line\nfeed") == -1000, "a line feed was written");
  const std::vector<std::string> refusal = fuzz::TakeLogLines();
  FUZZ_EXPECT(
      refusal.size() == 1 && refusal[0] ==
                                 "DEBUG TQIndexMetaDataFile::WriteRecord: record key or value "
                                 "holds a line feed.",
      "refusing a line feed logged " + std::to_string(refusal.size()) + " lines");

  bool found = false;
  CheckFind(file, RecordFileModel(expected), records.front().key, &found);
  FUZZ_EXPECT(file.GoToEnd() == 0, "GoToEnd after a lookup failed");
  ExpectWritten(file, {"after lookup", "last"}, expected);
  FUZZ_EXPECT(file.Close() == 0, "Close failed");
  FUZZ_EXPECT(input.Contents() == expected, "the file holds \"" + Escaped(input.Contents()) +
                                                "\", expected \"" + Escaped(expected) + "\"");

  TQIndexMetaDataFile reader;
  OpenOrDie(reader, input.path());
  CheckWalk(reader, RecordFileModel(expected));
}

// Whether to append to a file of `bytes`. A cut that leaves no zero byte at
// the end waits for the file to stay the same size for a moment (a writer
// without the lock may still be writing it), which would slow every such
// input many times over: those are appended to one time in eight, chosen by
// the bytes themselves so that a reproduction takes the same way.
bool AppendsTo(const std::string& bytes) {
  if (bytes.empty() || SettledEnd(bytes) == bytes.size() || bytes.back() == '\0') return true;
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
  return hash % 8 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile input("index-metadata");
  static const bool capturing = (fuzz::CaptureLogLines(), true);
  (void)capturing;

  input.Replace(data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const RecordFileModel model(bytes);

  TQIndexMetaDataFile file;
  OpenOrDie(file, input.path());
  CheckLineReads(file, model);
  file.Close();

  // The same object again, its buffer grown by the line reads.
  OpenOrDie(file, input.path());
  const std::vector<Record> records = CheckWalk(file, model);
  CheckLookups(file, model, records);

  // A new object, whose buffer grows during the walk.
  TQIndexMetaDataFile fresh;
  OpenOrDie(fresh, input.path());
  CheckWalk(fresh, model);
  fresh.Close();
  file.Close();

  if (AppendsTo(bytes)) CheckAppends(input, bytes, records);
  return 0;
}
