#include "StagedRecords.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "IndexFile.h"
#include "ToolError.h"

namespace tqcli {

namespace {

// Bytes read from the side file at a time; a longer record is read whole.
constexpr size_t kPieceBytes = size_t{4} << 20;
// What GoToEnd may write before the records: two line ends.
constexpr uint64_t kLongestEnding = 4;

std::string Records(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

uint64_t FreeBytes(const std::string& target) {
  struct statvfs filesystem {};
  if (::statvfs(target.c_str(), &filesystem) != 0) {
    const int errnoOfStatvfs = errno;
    FailIo(target, "cannot find out how much room its filesystem has", errnoOfStatvfs);
  }
  // The blocks kept back for the superuser are there for root to use.
  const uint64_t blocks = ::geteuid() == 0 ? filesystem.f_bfree : filesystem.f_bavail;
  return blocks * filesystem.f_frsize;
}

void RequireRoom(const StagedRecords& staged, const std::string& target) {
  const uint64_t free = FreeBytes(target);
  if (free < staged.bytes + kLongestEnding)
    FailIoBecause(target, "cannot append " + Records(staged.records),
                  "they take " + std::to_string(staged.bytes) + " bytes and its filesystem has " +
                      std::to_string(free) + " free; nothing was appended");
}

// The lines that end in `bytes`, which start at a record's start.
uint64_t LineEnds(std::string_view bytes) {
  uint64_t count = 0;
  for (const char *at = bytes.data(), *end = at + bytes.size();;) {
    const void* lineFeed = std::memchr(at, '\n', static_cast<size_t>(end - at));
    if (lineFeed == nullptr) return count;
    ++count;
    at = static_cast<const char*>(lineFeed) + 1;
  }
}

// Reads the side file from its start in pieces that end at a record's end:
// it holds records only, and every second line ends one.
class WholeRecordReader {
 public:
  explicit WholeRecordReader(int descriptor) : descriptor_(descriptor), buffer_(kPieceBytes) {}

  // The next piece and the records in it; empty at the end.
  std::string_view Next(uint64_t* records) {
    for (;;) {
      const size_t end = LastRecordEnd(records);
      if (end > begin_ || atEnd_) {
        const size_t taken = end > begin_ ? end : end_;
        const std::string_view piece(buffer_.data() + begin_, taken - begin_);
        begin_ = taken;
        return piece;
      }
      Fill();
    }
  }

 private:
  // Where the last whole record in the buffer ends; begin_ when none does.
  size_t LastRecordEnd(uint64_t* records) const {
    *records = 0;
    size_t recordEnd = begin_;
    uint64_t lines = 0;
    const char* at = buffer_.data() + begin_;
    const char* end = buffer_.data() + end_;
    while (const void* lineFeed = std::memchr(at, '\n', static_cast<size_t>(end - at))) {
      at = static_cast<const char*>(lineFeed) + 1;
      if (++lines % 2 == 0) {
        recordEnd = static_cast<size_t>(at - buffer_.data());
        *records = lines / 2;
      }
    }
    return recordEnd;
  }

  void Fill() {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
    for (;;) {
      const ssize_t got = ::read(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
      if (got >= 0) {
        end_ += static_cast<size_t>(got);
        atEnd_ = got == 0;
        return;
      }
      const int errnoOfRead = errno;
      if (errnoOfRead != EINTR) FailIo("the records read in", "cannot read them back", errnoOfRead);
    }
  }

  int descriptor_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
};

[[noreturn]] void FailAppend(const std::string& target, const StagedRecords& staged,
                             uint64_t appended, std::string_view writtenOfPiece, int error) {
  const uint64_t lines = LineEnds(writtenOfPiece);
  const bool cut = lines % 2 != 0 || (!writtenOfPiece.empty() && writtenOfPiece.back() != '\n');
  FailIoBecause(
      target, "cannot append",
      SystemReason(error) + "; " + std::to_string(appended + lines / 2) + " of " +
          Records(staged.records) + " went in" +
          (cut ? ", and one more was cut short, which the next append to the file ends" : ""));
}

}  // namespace

void AppendStagedRecords(const StagedRecords& staged, const std::string& target, bool sync) {
  RequireRoom(staged, target);
  if (::lseek(staged.descriptor, 0, SEEK_SET) != 0) {
    const int errnoOfSeek = errno;
    FailIo("the records read in", "cannot read them back", errnoOfSeek);
  }
  WholeRecordReader reader(staged.descriptor);
  IndexAppender file(target, sync);
  uint64_t appended = 0;
  uint64_t records = 0;
  for (std::string_view piece = reader.Next(&records); !piece.empty();
       piece = reader.Next(&records)) {
    int error = 0;
    const size_t written = file.AppendRecordBytes(piece.data(), piece.size(), &error);
    if (written < piece.size())
      FailAppend(target, staged, appended, piece.substr(0, written), error);
    appended += records;
  }
  file.Finish();
}

}  // namespace tqcli
