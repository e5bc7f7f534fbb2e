// Index metadata file content: the record walk, lookups and the line reader
// must give exactly what the record file model gives for the same bytes.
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
  FUZZ_EXPECT(rc == modelRc,
              std::string(step) + " returned " + std::to_string(rc) + ", model " +
                  std::to_string(modelRc));
  FUZZ_EXPECT(got.key == want.key,
              std::string(step) + " key \"" + Escaped(got.key) + "\", model \"" +
                  Escaped(want.key) + "\"");
  FUZZ_EXPECT(got.value == want.value,
              std::string(step) + " value \"" + Escaped(got.value) + "\", model \"" +
                  Escaped(want.value) + "\"");
}

// Walks every record; returns the keys of the records met.
std::vector<std::string> CheckWalk(TQIndexMetaDataFile& file, const RecordFileModel& model) {
  RecordFileModel::Cursor cursor;
  WalkState got, want;
  std::vector<std::string> keys;
  int rc = file.GetFirst(got.key, got.value);
  int modelRc = model.First(cursor, want.key, want.value);
  ExpectSameStep(rc, modelRc, got, want, "GetFirst");
  while (rc == 0) {
    keys.push_back(got.key);
    rc = file.GetNext(got.key, got.value);
    modelRc = model.Next(cursor, want.key, want.value);
    ExpectSameStep(rc, modelRc, got, want, "GetNext");
  }
  ExpectZeroLineMessages(cursor.zeroLineMessages, "walk");
  return keys;
}

// Keys to look up: those of the records met, every key line's key (a key
// line without its value line included), and some that are not there.
std::vector<std::string> KeysToLookUp(const RecordFileModel& model,
                                      const std::vector<std::string>& recordKeys) {
  std::set<std::string> keys(recordKeys.begin(), recordKeys.end());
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

void CheckLookups(TQIndexMetaDataFile& file, const RecordFileModel& model,
                  const std::vector<std::string>& recordKeys) {
  for (const std::string& key : KeysToLookUp(model, recordKeys)) {
    RecordFileModel::Cursor cursor;
    std::string modelValue;
    const bool found = model.Find(cursor, key, modelValue);
    file.mFindStatus = 12345;
    const char* value = file.Find(key);
    const std::string what = "Find(\"" + Escaped(key) + "\")";
    FUZZ_EXPECT((value != nullptr) == found, what + (found ? " found nothing" : " found a value"));
    if (value == nullptr) {
      FUZZ_EXPECT(file.mFindStatus == -1, what + " left mFindStatus " +
                                              std::to_string(file.mFindStatus));
      ExpectZeroLineMessages(cursor.zeroLineMessages, "Find");
      continue;
    }
    FUZZ_EXPECT(value > file.mBuffer && value < file.mBuffer + file.mSize,
                what + " points outside the line buffer");
    FUZZ_EXPECT(modelValue == value, what + " gave \"" + Escaped(value) + "\", model \"" +
                                         Escaped(modelValue) + "\"");
    FUZZ_EXPECT(file.mFindStatus == 12345, what + " wrote mFindStatus on success");

    // The walk goes on after the record found.
    WalkState got, want;
    const int rc = file.GetNext(got.key, got.value);
    const int modelRc = model.Next(cursor, want.key, want.value);
    ExpectSameStep(rc, modelRc, got, want, ("GetNext after " + what).c_str());
    ExpectZeroLineMessages(cursor.zeroLineMessages, "Find and GetNext");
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
    modelSize = RecordFileModel::BufferSizeAfter(modelSize,
                                                 expected == ModelRead::kLine ? line : nullptr);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile input("index-metadata");
  static const bool capturing = (fuzz::CaptureLogLines(), true);
  (void)capturing;

  input.Replace(data, size);
  const RecordFileModel model(std::string(reinterpret_cast<const char*>(data), size));

  TQIndexMetaDataFile file;
  OpenOrDie(file, input.path());
  CheckLineReads(file, model);
  file.Close();

  // The same object again, its buffer grown by the line reads.
  OpenOrDie(file, input.path());
  const std::vector<std::string> recordKeys = CheckWalk(file, model);
  CheckLookups(file, model, recordKeys);

  // A new object, whose buffer grows during the walk.
  TQIndexMetaDataFile fresh;
  OpenOrDie(fresh, input.path());
  CheckWalk(fresh, model);
  return 0;
}
