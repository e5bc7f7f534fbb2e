#include "Workspace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "TqUnicode.h"

namespace tqbench {

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

FilePtr OpenForWriting(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!file) throw std::runtime_error("cannot create " + path);
  return file;
}

void CloseChecked(FilePtr file, const std::string& path) {
  if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot write " + path);
}

// A small fixed generator, so every run measures the same bytes.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  uint32_t Below(uint32_t bound) { return Next() % bound; }

 private:
  uint64_t state_;
};

// Text as names and descriptions are: each text in one language. Most are
// English (ASCII), some European with a few accented letters, some Russian
// (Cyrillic words parted by ASCII spaces), some Chinese (phrases of
// ideographs ended by full-width marks, now and then a number in ASCII
// digits) and some ASCII with emoji. Now and then a line feed, which the
// writer turns into a space.
enum class Language { kEnglish, kEuropean, kRussian, kChinese, kEmoji };

Language LanguageOf(int text) {
  const int pick = text % 20;
  if (pick < 11) return Language::kEnglish;
  if (pick < 15) return Language::kEuropean;
  if (pick < 17) return Language::kRussian;
  if (pick < 19) return Language::kChinese;
  return Language::kEmoji;
}

wchar_t Letter(Random& random) { return static_cast<wchar_t>('a' + random.Below(26)); }

wchar_t CharacterOf(Language language, Random& random) {
  switch (language) {
    case Language::kEuropean:
      return random.Below(16) == 0 ? static_cast<wchar_t>(0xE0 + random.Below(0x20))
                                   : Letter(random);
    case Language::kRussian:
      return static_cast<wchar_t>(0x0430 + random.Below(0x20));
    case Language::kChinese:
      return static_cast<wchar_t>(0x4E00 + random.Below(0x5000));
    case Language::kEmoji:
      return random.Below(50) == 0 ? static_cast<wchar_t>(0x1F600 + random.Below(0x50))
                                   : Letter(random);
    case Language::kEnglish:
      break;
  }
  return Letter(random);
}

wchar_t Separator(Language language, Random& random) {
  if (random.Below(50) == 0) return L'\n';
  if (language != Language::kChinese) return L' ';
  return random.Below(3) == 0 ? static_cast<wchar_t>(0x3002) : static_cast<wchar_t>(0xFF0C);
}

void AppendText(Random& random, Language language, std::vector<wchar_t>& units, size_t characters) {
  const size_t end = units.size() + characters;
  while (units.size() < end) {
    // Words, or for Chinese phrases, some of them with a number before.
    const bool chinese = language == Language::kChinese;
    if (chinese && random.Below(8) == 0) {
      for (uint32_t i = 2 + random.Below(3); i > 0 && units.size() < end; --i)
        units.push_back(static_cast<wchar_t>('0' + random.Below(10)));
    }
    const uint32_t length = chinese ? 8 + random.Below(24) : 2 + random.Below(9);
    for (uint32_t i = 0; i < length && units.size() < end; ++i)
      units.push_back(CharacterOf(language, random));
    if (units.size() < end) units.push_back(Separator(language, random));
  }
}

// Every character from one of four scripts in turn at random: ASCII
// letters, Latin letters with accents, CJK ideographs, emoji; words parted
// by spaces, now and then by a line feed.
void AppendMixedText(Random& random, std::vector<wchar_t>& units, size_t characters) {
  const size_t end = units.size() + characters;
  while (units.size() < end) {
    for (uint32_t i = 2 + random.Below(9); i > 0 && units.size() < end; --i) {
      switch (random.Below(4)) {
        case 0:
          units.push_back(Letter(random));
          break;
        case 1:
          units.push_back(static_cast<wchar_t>(0xE0 + random.Below(0xA0)));
          break;
        case 2:
          units.push_back(static_cast<wchar_t>(0x4E00 + random.Below(0x5000)));
          break;
        default:
          units.push_back(static_cast<wchar_t>(0x1F600 + random.Below(0x50)));
          break;
      }
    }
    if (units.size() < end) units.push_back(random.Below(50) == 0 ? L'\n' : L' ');
  }
}

// The stored form: two letters per header byte, low half first, then the
// text in UTF-8 with its line breaks as spaces.
std::string StoredWideValue(const std::vector<wchar_t>& units) {
  std::string value;
  const unsigned char* header = reinterpret_cast<const unsigned char*>(units.data());
  for (int i = 0; i < 4; ++i) {
    value += static_cast<char>('A' + (header[i] & 0x0F));
    value += static_cast<char>('A' + (header[i] >> 4));
  }
  // The texts hold no invalid unit, so the host's converter gives the same
  // bytes as any other UTF-8 encoder would.
  std::vector<wchar_t> text(units.begin() + 2, units.end());
  text.push_back(0);
  std::string utf8(4 * text.size() + 1, '\0');
  ConvertUnicodeToUtf8(text.data(), &utf8[0], static_cast<int>(utf8.size()));
  utf8.resize(std::strlen(utf8.c_str()));
  for (char& c : utf8) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return value + utf8;
}

}  // namespace

const std::vector<size_t>& LongLineSizes() {
  static const std::vector<size_t> sizes = {1 * kMiB,  2 * kMiB,  4 * kMiB, 8 * kMiB,
                                            16 * kMiB, 32 * kMiB, 64 * kMiB};
  return sizes;
}

Workspace::Workspace()
    : recordFile_(File("records.idx")), pruningFile_(File("SAP_Backint_Delete_snap")) {
  MakeRecordFile();
  MakePruningFile();
  MakeLongLineFiles();
  MakeWideTexts();
}

std::string Workspace::LongLineFile(size_t bytes) const {
  return File("line-" + std::to_string(bytes / kMiB) + "MiB.idx");
}

void Workspace::MakeRecordFile() {
  records_.resize(kRecordCount);
  FilePtr file = OpenForWriting(recordFile_);
  for (int i = 0; i < kRecordCount; ++i) {
    Record& record = records_[static_cast<size_t>(i)];
    record = MakeRecord(i);
    std::fprintf(file.get(), "-%s\r\n+%s\r\n", record.key.data(), record.value.data());
  }
  CloseChecked(std::move(file), recordFile_);
}

void Workspace::MakePruningFile() {
  FilePtr file = OpenForWriting(pruningFile_);
  for (int i = 0; i < kPruningLineCount; ++i)
    std::fprintf(file.get(), "SAPBKP_%010d /sapdata1/PRD/obj_%07d.data\n", 1000000000 + i, i);
  CloseChecked(std::move(file), pruningFile_);
}

// Written a piece at a time: a big temporary block freed here would raise
// the allocator's mmap threshold and change how the library's buffer grows
// in the measurements that follow.
void Workspace::MakeLongLineFiles() {
  char piece[1 << 16];
  for (size_t bytes : LongLineSizes()) {
    const std::string path = LongLineFile(bytes);
    FilePtr file = OpenForWriting(path);
    const size_t textBytes = bytes - 2;
    for (size_t done = 0; done < textBytes;) {
      const size_t take = std::min(sizeof piece, textBytes - done);
      for (size_t i = 0; i < take; ++i) piece[i] = static_cast<char>('a' + (done + i) % 26);
      if (std::fwrite(piece, 1, take, file.get()) != take)
        throw std::runtime_error("cannot write " + path);
      done += take;
    }
    std::fputs("\r\n", file.get());
    CloseChecked(std::move(file), path);
  }
}

namespace {

// A blob: the header unit, a unit never read, the text, the zero unit.
WideText MakeBlob(int index, const std::vector<wchar_t>& text) {
  WideText blob;
  blob.units = {static_cast<wchar_t>(0x01020300 + index), static_cast<wchar_t>(0x7F7F7F7F)};
  blob.units.insert(blob.units.end(), text.begin(), text.end());
  blob.units.push_back(0);
  blob.count = static_cast<int>(blob.units.size() * sizeof(wchar_t) / 2);
  blob.value = StoredWideValue(blob.units);
  return blob;
}

}  // namespace

void Workspace::MakeWideTexts() {
  Random random(20240601);
  for (int t = 0; t < kWideDistinctTexts; ++t) {
    std::vector<wchar_t> text;
    AppendText(random, LanguageOf(t), text, kWideTextCharacters);
    wideTexts_.push_back(MakeBlob(t, text));
  }
  for (int t = 0; t < kWideDistinctTexts; ++t) {
    std::vector<wchar_t> text;
    AppendMixedText(random, text, kWideTextCharacters);
    mixedTexts_.push_back(MakeBlob(t, text));
  }
  wideKeys_.resize(kWideRecordCount);
  for (int i = 0; i < kWideRecordCount; ++i)
    wideKeys_[static_cast<size_t>(i)] = "text/" + std::to_string(1000000 + i);
}

}  // namespace tqbench
