// A wide-text blob and its count: the wide-text WriteRecord on a Create'd
// file, read back. One record, the header letters give back the blob's first
// four bytes, the value holds no line break and equals the model's, and the
// writer reads nothing outside the blob.
//
// Input: one selector byte, then the blob. The selector picks the count:
//   0  the blob's size in 2-byte steps, rounded down to whole units
//   1  the same plus one (an odd count covers the same units)
//   2  a count outside the accepted range, from the next four bytes
//   3  a null blob
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TQIndexMetaDataFile.h"
#include "WideTextModel.h"

namespace {

using fuzz::Escaped;

const char kKey[] = "wide";
const char kUnterminatedWarning[] =
    "DEBUG TQIndexMetaDataFile::WriteRecord: !!!!!!!!!! ======= expect null terminated wchar_t*";

struct Case {
  std::unique_ptr<uint8_t[]> blob;  // exactly the blob's bytes, so ASan sees any read past it
  size_t size = 0;
  int count = 0;
  bool nullBlob = false;
};

// A count that the writer must refuse: below 6 or above INT_MAX / 2.
int RefusedCount(uint32_t raw) {
  const int64_t value = static_cast<int32_t>(raw);
  if (value < 6 || value > INT_MAX / 2) return static_cast<int>(value);
  return static_cast<int>(value - (static_cast<int64_t>(INT_MAX) / 2 + 1));
}

Case MakeCase(const uint8_t* data, size_t size) {
  Case c;
  if (size == 0) return c;
  const unsigned selector = data[0] % 4;
  ++data;
  --size;
  if (selector == 2) {
    uint32_t raw = 0;
    std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    c.count = RefusedCount(raw);
  } else {
    // Counts stay below what a 2 GiB input could reach, so they fit an int.
    c.count = static_cast<int>(size / 4 * 2) + (selector == 1 ? 1 : 0);
  }
  c.nullBlob = selector == 3;
  c.size = size;
  c.blob.reset(new uint8_t[size]);
  if (size > 0) std::memcpy(c.blob.get(), data, size);
  return c;
}

void ExpectLogLines(const std::vector<std::string>& want) {
  const std::vector<std::string> lines = fuzz::TakeLogLines();
  std::string got;
  for (const std::string& line : lines) got += "[" + line + "]";
  std::string expected;
  for (const std::string& line : want) expected += "[" + line + "]";
  FUZZ_EXPECT(lines == want, "log lines " + got + ", expected " + expected);
}

void CheckRefused(TQIndexMetaDataFile& file, const Case& c, int rc,
                  const fuzz::MemoryFile& output) {
  FUZZ_EXPECT(rc == -1000, "a refused blob gave " + std::to_string(rc));
  FUZZ_EXPECT(file.mSize == 0 && file.mBuffer == nullptr, "a refused blob grew the buffer");
  ExpectLogLines({"DEBUG TQIndexMetaDataFile::WriteRecord: invalid wide-text blob, count " +
                  std::to_string(c.count)});
  file.Close();
  FUZZ_EXPECT(output.Contents().empty(), "a refused blob wrote " + Escaped(output.Contents()));
}

// The file holds exactly one record, and a walk gives it back.
void CheckReadBack(const fuzz::MemoryFile& output, const std::string& value, int rc) {
  const std::string bytes = output.Contents();
  const std::string record = std::string("-") + kKey + "\r\n+" + value + "\r\n";
  FUZZ_EXPECT(bytes == record,
              "file \"" + Escaped(bytes) + "\", model \"" + Escaped(record) + "\"");
  FUZZ_EXPECT(
      rc == static_cast<int>(bytes.size()),
      "write returned " + std::to_string(rc) + " for " + std::to_string(bytes.size()) + " bytes");

  TQIndexMetaDataFile reader;
  FUZZ_EXPECT(reader.Open(output.path()) == 0, "cannot reopen the written file");
  std::string key, readValue;
  FUZZ_EXPECT(reader.GetFirst(key, readValue) == 0, "no record read back");
  FUZZ_EXPECT(key == kKey && readValue == value,
              "read back \"" + Escaped(key) + "\" \"" + Escaped(readValue) + "\"");
  FUZZ_EXPECT(reader.GetNext(key, readValue) == -1, "more than one record read back");
  const char* found = reader.Find(kKey);
  FUZZ_EXPECT(found != nullptr && value == found, "Find did not give the value back");
  ExpectLogLines({});
}

void CheckWritten(TQIndexMetaDataFile& file, const Case& c, int rc,
                  const fuzz::MemoryFile& output) {
  const int bufferSize = fuzz::WideBufferSize(c.blob.get(), c.count);
  FUZZ_EXPECT(file.mSize == bufferSize,
              "mSize " + std::to_string(file.mSize) + ", model " + std::to_string(bufferSize));
  std::vector<std::string> expectedLines;
  if (!fuzz::WideBlobTerminated(c.blob.get(), c.count))
    expectedLines.push_back(kUnterminatedWarning);
  ExpectLogLines(expectedLines);

  const std::string value = fuzz::WideValue(c.blob.get(), c.count, bufferSize);
  FUZZ_EXPECT(value.find_first_of("\r\n") == std::string::npos, "the model let a line break in");
  for (size_t i = 0; i < 4; ++i) {
    FUZZ_EXPECT(fuzz::DecodedHeaderByte(value, i) == c.blob[i],
                "header byte " + std::to_string(i) + " does not decode back");
  }
  FUZZ_EXPECT(file.Close() == 0, "close failed");
  CheckReadBack(output, value, rc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::CaptureLogLines();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile output("wide-text");
  Case c = MakeCase(data, size);
  if (c.blob == nullptr) return 0;
  output.Replace(nullptr, 0);

  TQIndexMetaDataFile file;
  FUZZ_EXPECT(file.Create(output.path()) == 0, "cannot create " + output.path());
  const int rc = file.WriteRecord(kKey, c.nullBlob ? nullptr : c.blob.get(), c.count);
  if (!fuzz::WideBlobAccepted(c.nullBlob ? nullptr : c.blob.get(), c.count)) {
    CheckRefused(file, c, rc, output);
  } else {
    CheckWritten(file, c, rc, output);
  }
  return 0;
}
