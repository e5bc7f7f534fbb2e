#include "PruningSurvey.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ToolError.h"

namespace tqcli {

namespace {

// The parser reads with fgets into 1024 bytes: a piece holds at most 1023.
constexpr size_t kLongestPiece = 1023;
constexpr size_t kOddIdsShown = 3;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Words {
  int count = 0;
  std::string first;
  size_t secondEnd = 0;  // where the second word ends
};

// The first word of `text`, and whether a second follows, as "%s %s" sees
// them.
Words FirstTwoWords(const char* text, size_t length) {
  Words words;
  size_t at = 0;
  for (int word = 0; word < 2; ++word) {
    while (at < length && IsSpace(text[at])) ++at;
    if (at == length) break;
    const size_t begin = at;
    while (at < length && !IsSpace(text[at])) ++at;
    if (word == 0) words.first.assign(text + begin, at - begin);
    words.secondEnd = at;
    ++words.count;
  }
  return words;
}

class Surveyor {
 public:
  explicit Surveyor(PruningSurvey* survey) : survey_(*survey) {}

  // One piece: `bytes` through its LF, if it has one. `cutName`: the
  // piece is the first of a longer line, cut inside a word, so a second
  // word that runs to its end is not the line's name and yields nothing.
  void TakePiece(const char* bytes, size_t length, bool endsLine, bool cutName = false) {
    const void* zero = std::memchr(bytes, '\0', length);
    const size_t textLength =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : length;
    const Words words = FirstTwoWords(bytes, textLength);
    const size_t underscore = words.first.rfind('_');
    const bool nameCut = cutName && words.secondEnd == length;
    if (words.count == 2 && underscore != std::string::npos && !nameCut) {
      if (!IsPlainId(words.first.substr(underscore + 1))) {
        if (survey_.firstOddIds.size() < kOddIdsShown)
          survey_.firstOddIds.push_back(OddId{survey_.entries, line_, words.first});
        ++survey_.oddIds;
      }
      ++survey_.entries;
      lineHasEntry_ = true;
    }
    if (endsLine) EndLine();
  }

  void EndLine() {
    ++survey_.lines;
    if (!lineHasEntry_) ++survey_.linesWithoutEntry;
    lineHasEntry_ = false;
    ++line_;
  }

 private:
  PruningSurvey& survey_;
  uint64_t line_ = 1;
  bool lineHasEntry_ = false;
};

// Hands the file's pieces to a Surveyor. A line longer than one piece
// yields at most the entry of its first piece; the parser passes over the
// rest of it (and logs that it did).
class PieceCutter {
 public:
  PieceCutter(int descriptor, const std::string& path, Surveyor* surveyor)
      : descriptor_(descriptor), path_(path), surveyor_(*surveyor), buffer_(size_t{1} << 16) {}

  void Run() {
    while (Fill()) {
      if (skippingLine_)
        SkipRestOfLine();
      else
        TakeNextPiece();
    }
    if (skippingLine_) surveyor_.EndLine();
  }

 private:
  // Keeps a piece and the byte after it in the buffer while the file has
  // them; false at the end.
  bool Fill() {
    while (!atEnd_ && end_ - begin_ < kLongestPiece + 1) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      const ssize_t got =
          ::pread(descriptor_, buffer_.data() + end_, buffer_.size() - end_, offset_);
      const int errnoOfRead = errno;
      if (got < 0 && errnoOfRead == EINTR) continue;
      if (got < 0) FailIo(path_, "cannot read the pruning file", errnoOfRead);
      atEnd_ = got == 0;
      end_ += static_cast<size_t>(got);
      offset_ += got;
    }
    return begin_ < end_;
  }

  // The bytes from `at` through the first LF among `most`; 0 when none.
  static size_t ThroughLineFeed(const char* at, size_t most) {
    const void* lineFeed = std::memchr(at, '\n', most);
    return lineFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(lineFeed) - at) + 1
                               : 0;
  }

  void SkipRestOfLine() {
    const size_t length = ThroughLineFeed(buffer_.data() + begin_, end_ - begin_);
    begin_ = length > 0 ? begin_ + length : end_;
    if (length == 0 && !atEnd_) return;
    skippingLine_ = false;
    surveyor_.EndLine();
  }

  void TakeNextPiece() {
    const char* at = buffer_.data() + begin_;
    const size_t most = std::min(end_ - begin_, kLongestPiece);
    const size_t length = ThroughLineFeed(at, most);
    if (length > 0 || most < kLongestPiece) {
      surveyor_.TakePiece(at, length > 0 ? length : most, true);
      begin_ += length > 0 ? length : most;
      return;
    }
    // A full piece without its LF is the whole line when the file or the
    // line ends right after it.
    const bool followed = begin_ + kLongestPiece < end_;
    const char next = followed ? at[kLongestPiece] : '\n';
    if (next == '\n') {
      surveyor_.TakePiece(at, kLongestPiece, true);
      begin_ += kLongestPiece + (followed ? 1 : 0);
      return;
    }
    surveyor_.TakePiece(at, kLongestPiece, false, !IsSpace(next));
    begin_ += kLongestPiece;
    skippingLine_ = true;
  }

  int descriptor_;
  const std::string& path_;
  Surveyor& surveyor_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  off_t offset_ = 0;
  bool atEnd_ = false;
  bool skippingLine_ = false;  // the rest of a long line
};

}  // namespace

bool IsPlainId(const std::string& id) {
  if (id.empty()) return false;
  const char kLargest[] = "9223372036854775807";
  size_t first = 0;  // leading zeros change no value
  while (first + 1 < id.size() && id[first] == '0') ++first;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  const size_t digits = id.size() - first;
  const size_t largestDigits = sizeof kLargest - 1;
  return digits < largestDigits ||
         (digits == largestDigits && id.compare(first, digits, kLargest) <= 0);
}

PruningSurvey SurveyPruningFile(int descriptor, const std::string& path) {
  PruningSurvey survey;
  Surveyor surveyor(&survey);
  PieceCutter(descriptor, path, &surveyor).Run();
  return survey;
}

}  // namespace tqcli
