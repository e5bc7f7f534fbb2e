// The wide-text record writer.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GuardedBytes.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

using tqtest::Debug;
using tqtest::LogLine;
using tqtest::RecordBytes;

const char kWriteRecord[] = "TQIndexMetaDataFile::WriteRecord";
const char kUnterminated[] = "!!!!!!!!!! ======= expect null terminated wchar_t*";

// A blob as callers lay it out: the four header bytes, four bytes that are
// not read (filled so that storing them would show), the text's units and,
// unless `terminate` is false, a zero unit.
std::vector<wchar_t> Blob(const std::vector<unsigned char>& header, const std::wstring& text,
                          bool terminate = true) {
  std::vector<wchar_t> units(2, 0);
  std::memcpy(units.data(), header.data(), 4);
  std::memset(&units[1], 0x5A, sizeof(wchar_t));
  units.insert(units.end(), text.begin(), text.end());
  if (terminate) units.push_back(0);
  return units;
}

const std::vector<unsigned char> kZeroHeader = {0, 0, 0, 0};

// The count the writer takes: the blob's size in 2-byte steps.
int CountOf(const std::vector<wchar_t>& blob) { return static_cast<int>(blob.size() * 2); }

class WideTextTest : public tqtest::FileTest {
 protected:
  void SetUp() override {
    path_ = dir_.File("index.meta");
    ASSERT_EQ(file_.Create(path_), 0);
  }

  // The file's bytes once everything written has reached it.
  std::string Bytes() {
    if (file_.mFile != nullptr) std::fflush(file_.mFile);
    return tqtest::ReadFile(path_);
  }

  // Writes `blob` under `key` on a file of its own and returns its bytes.
  std::string WriteAlone(const std::string& key, void* blob, int count, int* result) {
    TQIndexMetaDataFile file;
    const std::string path = dir_.NewPath();
    if (file.Create(path) != 0) {
      ADD_FAILURE() << "cannot create " << path;
      return {};
    }
    *result = file.WriteRecord(key, blob, count);
    file.Close();
    return tqtest::ReadFile(path);
  }

  std::string path_;
  TQIndexMetaDataFile file_;
};

TEST_F(WideTextTest, HeaderBytesBecomeTwoLettersEachLowHalfFirst) {
  struct Case {
    std::vector<unsigned char> header;
    const char* letters;
  };
  const Case cases[] = {
      {{0x12, 0x34, 0x56, 0x78}, "CBEDGFIH"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "PPPPPPPP"},
      {{0x00, 0x00, 0x00, 0x00}, "AAAAAAAA"},
      {{0x0F, 0xF0, 0x01, 0x80}, "PAAPBAAI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    std::vector<wchar_t> blob = Blob(c.header, L"");
    int result = 0;
    EXPECT_EQ(WriteAlone("k", blob.data(), CountOf(blob), &result), RecordBytes("k", c.letters));
    EXPECT_EQ(result, 15);
  }
  EXPECT_EQ(log_.Lines(), std::vector<LogLine>{});
}

TEST_F(WideTextTest, NumberInTheHeaderIsEncodedInMemoryOrder) {
  const uint32_t one = 1;
  std::vector<unsigned char> header(4);
  std::memcpy(header.data(), &one, sizeof one);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const char* letters = "AAAAAABA";
#else
  const char* letters = "BAAAAAAA";
#endif
  std::vector<wchar_t> blob = Blob(header, L"");
  int result = 0;
  EXPECT_EQ(WriteAlone("k", blob.data(), CountOf(blob), &result), RecordBytes("k", letters));
}

TEST_F(WideTextTest, SmallestBlobGivesTheFifteenByteRecord) {
  tqtest::GuardedBytes guarded(12);
  std::memset(guarded.data(), 0, 12);
  EXPECT_EQ(file_.WriteRecord("k", guarded.data(), 6), 15);
  EXPECT_EQ(Bytes(), "-k\r\n+AAAAAAAA\r\n");
  EXPECT_EQ(log_.Lines(), std::vector<LogLine>{});
}

TEST_F(WideTextTest, TextIsStoredInUtf8WithLineBreaksAsSpaces) {
  struct Case {
    std::wstring text;
    std::string utf8;
  };
  // Line breaks at every offset within groups of bytes, among characters of
  // every length.
  std::wstring breaks;
  std::string breaksUtf8;
  const std::pair<wchar_t, const char*> characters[] = {{L'a', "a"},
                                                        {L'\u00e9', "\xC3\xA9"},
                                                        {L'\u4e2d', "\xE4\xB8\xAD"},
                                                        {L'\U0001F600', "\xF0\x9F\x98\x80"}};
  for (int i = 0; i < 100; ++i) {
    const bool lineBreak = i % 7 == 0 || i % 11 == 0;
    breaks += lineBreak ? (i % 2 == 0 ? L'\n' : L'\r') : characters[i % 4].first;
    breaksUtf8 += lineBreak ? " " : characters[i % 4].second;
  }
  // Other bytes up to CR stay as they are, also far into the text.
  std::wstring controls;
  std::string controlsUtf8;
  for (int i = 0; i < 80; ++i) {
    const wchar_t control[] = {L'\t', 0x01, 0x0C, L'\n'};
    controls += control[i % 4];
    controlsUtf8 += i % 4 == 3 ? ' ' : static_cast<char>(control[i % 4]);
  }
  const Case cases[] = {
      {L"a\nb", "a b"},
      {L"a\r\nb", "a  b"},
      {L"\r\n\r\n", "    "},
      {L"\u00e9", "\xC3\xA9"},
      {L"caf\u00e9 \u20ac \U0001F600", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {breaks, breaksUtf8},
      {controls, controlsUtf8},
      // Shorter than the one before, whose line breaks stay in the buffer
      // past this text's end.
      {L"short", "short"},
  };
  std::string expected;
  for (const Case& c : cases) {
    std::vector<wchar_t> blob = Blob(kZeroHeader, c.text);
    const std::string key = "key" + std::to_string(expected.size());
    EXPECT_EQ(file_.WriteRecord(key, blob.data(), CountOf(blob)),
              static_cast<int>(key.size() + 8 + c.utf8.size() + 6));
    expected += RecordBytes(key, "AAAAAAAA" + c.utf8);
  }
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(WideTextTest, ZeroUnitBeforeTheEndEndsTheTextWithAWarning) {
  std::vector<wchar_t> blob = Blob(kZeroHeader, std::wstring(L"hi\0xyz", 6), false);
  ASSERT_EQ(CountOf(blob), 16);
  EXPECT_EQ(file_.WriteRecord("k", blob.data(), 16), 17);
  EXPECT_EQ(Bytes(), RecordBytes("k", "AAAAAAAAhi"));
  EXPECT_EQ(log_.Lines(), (std::vector<LogLine>{Debug(kWriteRecord, kUnterminated)}));
}

// Without a zero unit the text is every unit up to the blob's last whole one,
// and not one byte beyond the blob is read.
TEST_F(WideTextTest, BlobWithoutZeroUnitIsStoredWholeWithoutReadingPastIt) {
  struct Case {
    const char* what;
    std::wstring text;
    int extraCount;  // an odd count names the same whole units
    std::string utf8;
  };
  std::wstring longText;
  std::string longUtf8;
  for (int i = 0; i < 700; ++i) {  // longer than any chunk a converter might use
    longText += i % 3 == 0 ? L'\u00e9' : static_cast<wchar_t>(L'a' + i % 26);
    longUtf8 += i % 3 == 0 ? "\xC3\xA9" : std::string(1, static_cast<char>('a' + i % 26));
  }
  std::string astralUtf8;
  for (int i = 0; i < 254; ++i) astralUtf8 += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      // First, on the new buffer: n = 512 of four-byte characters gives a
      // value of exactly 2 × n bytes, which must not lose its last byte.
      {"value as long as twice the count", std::wstring(254, L'\U0001F600'), 0, astralUtf8},
      {"two units", L"ab", 0, "ab"},
      {"odd count", L"ab", 1, "ab"},
      {"one unit", L"\u00e9", 0, "\xC3\xA9"},
      {"long text", longText, 0, longUtf8},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    std::vector<wchar_t> blob = Blob(kZeroHeader, c.text, false);
    const size_t bytes = blob.size() * sizeof(wchar_t);
    tqtest::GuardedBytes guarded(bytes);
    std::memcpy(guarded.data(), blob.data(), bytes);
    const int count = CountOf(blob) + c.extraCount;
    EXPECT_EQ(file_.WriteRecord("k", guarded.data(), count),
              static_cast<int>(1 + 8 + c.utf8.size() + 6));
    EXPECT_GE(file_.mSize, 2 * count);
    expected += RecordBytes("k", "AAAAAAAA" + c.utf8);
    EXPECT_EQ(log_.Lines(), (std::vector<LogLine>{Debug(kWriteRecord, kUnterminated)}));
  }
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(WideTextTest, LineBufferGrowsToTwiceTheCount) {
  std::vector<wchar_t> smallest = Blob(kZeroHeader, L"");
  ASSERT_GT(file_.WriteRecord("k", smallest.data(), 6), 0);
  EXPECT_EQ(file_.mSize, 1024);

  // 497 four-byte characters: the longest text a blob of n = 1000 can hold,
  // which must still fit whole.
  std::vector<wchar_t> blob = Blob(kZeroHeader, std::wstring(497, L'\U0001F600'));
  ASSERT_EQ(CountOf(blob), 1000);
  std::string utf8;
  for (int i = 0; i < 497; ++i) utf8 += "\xF0\x9F\x98\x80";
  EXPECT_EQ(file_.WriteRecord("big", blob.data(), 1000), static_cast<int>(3 + 8 + utf8.size() + 6));
  EXPECT_EQ(file_.mSize, 2048);
  EXPECT_EQ(Bytes(), RecordBytes("k", "AAAAAAAA") + RecordBytes("big", "AAAAAAAA" + utf8));
}

TEST_F(WideTextTest, RecordsReadBackAsLettersThenText) {
  std::vector<wchar_t> first = Blob({0x12, 0x34, 0x56, 0x78}, L"line one\r\nline two");
  std::vector<wchar_t> second = Blob({0xFF, 0, 0, 1}, L"\u00e9t\u00e9");
  ASSERT_GT(file_.WriteRecord("first", first.data(), CountOf(first)), 0);
  ASSERT_GT(file_.WriteRecord("second", second.data(), CountOf(second)), 0);

  std::string key, value;
  ASSERT_EQ(file_.GetFirst(key, value), 0);
  EXPECT_EQ(key, "first");
  EXPECT_EQ(value, "CBEDGFIHline one  line two");
  ASSERT_EQ(file_.GetNext(key, value), 0);
  EXPECT_EQ(key, "second");
  EXPECT_EQ(value, "PPAAAABA\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(file_.GetNext(key, value), -1);

  const char* found = file_.Find("first");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "CBEDGFIHline one  line two");
}

TEST_F(WideTextTest, WideTextWriteEndsTheValidityOfAFindResult) {
  ASSERT_GT(file_.WriteRecord("doc", "42"), 0);
  const char* found = file_.Find("doc");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "42");

  ASSERT_EQ(file_.GoToEnd(), 0);
  std::vector<wchar_t> blob = Blob(kZeroHeader, L"hi");
  ASSERT_GT(file_.WriteRecord("k", blob.data(), CountOf(blob)), 0);
  EXPECT_STREQ(file_.mBuffer, "AAAAAAAAhi");

  found = file_.Find("k");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "AAAAAAAAhi");
}

// Each refused write logs one line, writes nothing and leaves the line
// buffer as it was. The checks come in order: permission, the key's line
// feed, a carriage return at the key's end, then the blob.
TEST_F(WideTextTest, RefusedWritesLogTheFirstFailedCheckAndTouchNothing) {
  std::vector<wchar_t> valid = Blob(kZeroHeader, L"x");
  const std::string readOnly = "cannot write to the read-only file.";
  const std::string lineFeed = "record key or value holds a line feed.";
  const std::string carriageReturn = "record key or value ends with a carriage return.";
  auto invalid = [](int count) { return "invalid wide-text blob, count " + std::to_string(count); };
  struct Case {
    const char* what;
    bool writable;
    std::string key;
    void* blob;
    int count;
    std::string message;
  };
  const Case cases[] = {
      {"opened by Open", false, "k", valid.data(), CountOf(valid), readOnly},
      {"read-only before a line feed", false, "a\nb", nullptr, 0, readOnly},
      {"line feed before the blob", true, "a\nb", nullptr, 0, lineFeed},
      {"line feed at the key's end", true, "key\n", valid.data(), CountOf(valid), lineFeed},
      {"carriage return at the key's end", true, "key\r", valid.data(), CountOf(valid),
       carriageReturn},
      {"carriage return and line feed at the key's end", true, "key\r\n", valid.data(),
       CountOf(valid), lineFeed},
      {"carriage return at the key's end before its zero byte", true, std::string("k\r\0x", 4),
       valid.data(), CountOf(valid), carriageReturn},
      {"carriage return before the blob", true, "k\r", nullptr, 6, carriageReturn},
      {"null blob", true, "k", nullptr, 6, invalid(6)},
      {"count 5", true, "k", valid.data(), 5, invalid(5)},
      {"count 0", true, "k", valid.data(), 0, invalid(0)},
      {"count -1", true, "k", valid.data(), -1, invalid(-1)},
      {"count INT_MIN", true, "k", valid.data(), INT_MIN, invalid(INT_MIN)},
      {"double of the count beyond 32 bits", true, "k", valid.data(), INT_MAX / 2 + 1,
       invalid(INT_MAX / 2 + 1)},
      {"count INT_MAX", true, "k", valid.data(), INT_MAX, invalid(INT_MAX)},
  };

  tqtest::WriteFile(dir_.File("read-only.meta"), "-a\r\n+b\r\n");
  TQIndexMetaDataFile readable;
  ASSERT_EQ(readable.Open(dir_.File("read-only.meta")), 0);
  for (TQIndexMetaDataFile* file : {&file_, &readable}) {
    ASSERT_EQ(file->ReadLine(), file == &file_ ? -1 : 0);  // makes the line buffer
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQIndexMetaDataFile& file = c.writable ? file_ : readable;
    const char* buffer = file.mBuffer;
    const std::string text(file.mBuffer, file.mSize);
    const int size = file.mSize;
    log_.Clear();
    EXPECT_EQ(file.WriteRecord(c.key, c.blob, c.count), -1000);
    EXPECT_EQ(log_.Lines(), (std::vector<LogLine>{Debug(kWriteRecord, c.message)}));
    EXPECT_EQ(file.mSize, size);
    EXPECT_EQ(file.mBuffer, buffer);
    EXPECT_EQ(std::string(file.mBuffer, file.mSize), text);
  }
  EXPECT_EQ(Bytes(), "");
  readable.Close();
  EXPECT_EQ(tqtest::ReadFile(dir_.File("read-only.meta")), "-a\r\n+b\r\n");
}

// A count that passes the checks but needs a buffer beyond the 32-bit sizes
// fails in the growth, before one byte of the blob is read.
TEST_F(WideTextTest, WriteFailsWhenTheBufferCannotGrowWithoutReadingTheBlob) {
  std::vector<wchar_t> blob = Blob(kZeroHeader, L"x");
  EXPECT_EQ(file_.WriteRecord("k", blob.data(), INT_MAX / 2), -1000);
  const std::vector<LogLine> lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "TQIndexMetaDataFile::IncreaseBuffer");
  EXPECT_EQ(lines[0].message.rfind("Out of memory, mSize ", 0), 0u) << lines[0].message;
  EXPECT_EQ(Bytes(), "");
}

TEST_F(WideTextTest, WriteIsRefusedWithoutAStreamOpenedByCreate) {
  std::vector<wchar_t> blob = Blob(kZeroHeader, L"x");
  TQIndexMetaDataFile fresh;
  file_.Close();
  for (TQIndexMetaDataFile* file : {&fresh, &file_}) {
    log_.Clear();
    EXPECT_EQ(file->WriteRecord("k", blob.data(), CountOf(blob)), -1000);
    EXPECT_EQ(log_.Lines(),
              (std::vector<LogLine>{Debug(kWriteRecord, "cannot write to the read-only file.")}));
    EXPECT_EQ(file->mBuffer, nullptr);
    EXPECT_EQ(file->mSize, 0);
  }
  EXPECT_EQ(tqtest::ReadFile(path_), "");
}

}  // namespace
