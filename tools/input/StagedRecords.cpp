#include "input/StagedRecords.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/IndexFile.h"
#include "output/ToolError.h"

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

void ReadAt(int descriptor, char* into, size_t length, uint64_t offset, size_t* got) {
  *got = 0;
  while (*got < length) {
    const ssize_t read =
        ::pread(descriptor, into + *got, length - *got, static_cast<off_t>(offset + *got));
    if (read == 0) return;
    if (read > 0) {
      *got += static_cast<size_t>(read);
      continue;
    }
    const int errnoOfRead = errno;
    if (errnoOfRead != EINTR) FailIo("the records read in", "cannot read them back", errnoOfRead);
  }
}

// Reads the side file from its start in pieces that end at a record's end:
// it holds records only, and every second line ends one. A record longer
// than the buffer is a piece of its own, read into memory of its length once
// its end is found, so that it is held once.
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
      if (begin_ == 0 && end_ == buffer_.size()) return LongRecord(records);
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
    if (begin_ == end_ && buffer_.size() != kPieceBytes)
      std::vector<char>(kPieceBytes).swap(buffer_);
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    size_t got = 0;
    ReadAt(descriptor_, buffer_.data() + end_, buffer_.size() - end_, offset_, &got);
    end_ += got;
    offset_ += got;
    atEnd_ = got == 0;
  }

  // The buffer holds the start of one record and no end of it: finds its
  // end, then reads it whole into a buffer of its size.
  std::string_view LongRecord(uint64_t* records) {
    const uint64_t start = offset_ - end_;
    uint64_t lines = LineEnds(std::string_view(buffer_.data(), end_));
    uint64_t end = offset_;
    while (lines < 2) {
      size_t got = 0;
      ReadAt(descriptor_, buffer_.data(), buffer_.size(), end, &got);
      if (got == 0) break;
      const char* at = buffer_.data();
      const char* stop = at + got;
      while (lines < 2) {
        const void* lineFeed = std::memchr(at, '\n', static_cast<size_t>(stop - at));
        if (lineFeed == nullptr) break;
        at = static_cast<const char*>(lineFeed) + 1;
        ++lines;
      }
      end += lines < 2 ? got : static_cast<uint64_t>(at - buffer_.data());
    }
    const auto length = static_cast<size_t>(end - start);
    std::vector<char>().swap(buffer_);
    buffer_.resize(length);
    size_t got = 0;
    ReadAt(descriptor_, buffer_.data(), length, start, &got);
    if (got != length)
      FailIoBecause("the records read in", "cannot read them back", "they changed meanwhile");
    begin_ = end_ = length;
    offset_ = end;
    *records = lines / 2;
    return std::string_view(buffer_.data(), length);
  }

  int descriptor_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t offset_ = 0;  // of the byte after the buffer's last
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

void RequireRoomToAppend(const std::string& target, uint64_t records, uint64_t bytes) {
  const uint64_t free = FreeBytes(target);
  if (free < bytes + kLongestEnding)
    FailIoBecause(target, "cannot append " + Records(records),
                  "they take " + std::to_string(bytes) + " bytes and its filesystem has " +
                      std::to_string(free) + " free; nothing was appended");
}

void AppendStagedRecords(const StagedRecords& staged, const std::string& target, bool sync) {
  RequireRoomToAppend(target, staged.records, staged.bytes);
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
