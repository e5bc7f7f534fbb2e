#include "input/LoadInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/RecordRules.h"
#include "files/TemporaryFile.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

// Lines up to this long are handed out from the buffer; it is also what is
// read at a time.
constexpr size_t kBufferBytes = size_t{1} << 20;

std::optional<off_t> OffsetReadableStart(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const off_t start = ::lseek(descriptor, 0, SEEK_CUR);
  if (start < 0) return std::nullopt;
  return start;
}

}  // namespace

LoadInput::LoadInput(int descriptor, std::string name, bool copyPipe)
    : in_(descriptor, std::move(name), kBufferBytes), start_(OffsetReadableStart(descriptor)) {
  if (start_ || !copyPipe) return;
  copy_ = std::make_unique<TemporaryFile>("the copy of " + in_.name());
  in_.CopyReadsTo(copy_->descriptor(), copy_->name());
}

LoadInput::~LoadInput() = default;

bool LoadInput::Next(InputLine* line) {
  for (;;) {
    char* bytes = nullptr;
    size_t length = 0;
    if (in_.TakeLine(UINT64_MAX, &bytes, &length) == BufferedInput::Found::kLine) {
      Hand(bytes, length, true, line);
      return true;
    }
    if (in_.atEnd()) {
      if (in_.unreadBytes() == 0) return false;
      in_.TakeRest(&bytes, &length);
      Hand(bytes, length, false, line);
      return true;
    }
    if (in_.full()) return LongLine(line);
    in_.Fill();
  }
}

void LoadInput::Hand(char* bytes, size_t length, bool endsWithLineFeed, InputLine* line) {
  line->number = ++number_;
  line->bytes = bytes;
  line->length = length;
  line->endsWithLineFeed = endsWithLineFeed;
  line->tooLong = length > static_cast<uint64_t>(kLongestReadableLine);
  line->own = nullptr;
}

// A line that fills the buffer: read through to its end, then read again
// into a string of its length.
bool LoadInput::LongLine(InputLine* line) {
  const uint64_t offset = in_.offset();
  bool endsWithLineFeed = false;
  const uint64_t length = ReadThrough(&endsWithLineFeed);
  line->number = ++number_;
  line->bytes = nullptr;
  line->length = 0;
  line->endsWithLineFeed = endsWithLineFeed;
  line->tooLong = length > static_cast<uint64_t>(kLongestReadableLine);
  line->own = nullptr;
  if (line->tooLong || !endsWithLineFeed) return true;
  ReadBack(offset, static_cast<size_t>(length));
  line->bytes = own_.data();
  line->length = own_.size();
  line->own = &own_;
  return true;
}

// Reads on to the end of the line that starts the buffer, keeping its bytes
// aside when the input cannot be read again; returns the line's length.
uint64_t LoadInput::ReadThrough(bool* endsWithLineFeed) {
  keptAside_ = 0;
  uint64_t length = 0;
  in_.ReadThrough(
      [&](const char* piece, size_t size) {
        if (!start_ && !copy_ && length + size <= static_cast<uint64_t>(kLongestReadableLine))
          KeepAside(piece, size);
        length += size;
      },
      endsWithLineFeed);
  return length;
}

void LoadInput::KeepAside(const char* bytes, size_t length) {
  if (!aside_) aside_ = std::make_unique<TemporaryFile>("a long line of " + in_.name());
  if (keptAside_ == 0 && ::ftruncate(aside_->descriptor(), 0) != 0) {
    const int errnoOfTruncate = errno;
    FailIo(in_.name(), "cannot keep line " + std::to_string(number_ + 1) + " aside",
           errnoOfTruncate);
  }
  while (length > 0) {
    const ssize_t written =
        ::pwrite(aside_->descriptor(), bytes, length, static_cast<off_t>(keptAside_));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int errnoOfWrite = written < 0 ? errno : EIO;
      FailIo(in_.name(), "cannot keep line " + std::to_string(number_ + 1) + " aside",
             errnoOfWrite);
    }
    bytes += written;
    length -= static_cast<size_t>(written);
    keptAside_ += static_cast<uint64_t>(written);
  }
}

// Reads the line of `length` bytes at `offset` into own_, which holds
// nothing else meanwhile; the line must still end where it ended.
void LoadInput::ReadBack(uint64_t offset, size_t length) {
  std::string().swap(own_);
  own_.resize(length);
  // The copy begins where reading began; a line kept aside is all its file holds.
  const int from = start_ ? in_.descriptor() : copy_ ? copy_->descriptor() : aside_->descriptor();
  const off_t base = start_  ? *start_ + static_cast<off_t>(offset)
                     : copy_ ? static_cast<off_t>(offset)
                             : 0;
  for (size_t done = 0; done < length;) {
    const ssize_t got =
        ::pread(from, own_.data() + done, length - done, base + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int errnoOfRead = errno;
      FailIo(in_.name(), "cannot read line " + std::to_string(number_) + " again", errnoOfRead);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (own_.back() != '\n' || std::memchr(own_.data(), '\n', length - 1) != nullptr)
    FailIoBecause(in_.name(), "cannot read line " + std::to_string(number_) + " again",
                  "the input changed while it was read");
}

std::unique_ptr<TemporaryFile> LoadInput::Rewind(int* descriptor) {
  *descriptor = copy_ ? copy_->descriptor() : in_.descriptor();
  const off_t to = start_ ? *start_ : 0;
  if (::lseek(*descriptor, to, SEEK_SET) != to) {
    const int errnoOfSeek = errno;
    FailIo(copy_ ? copy_->name() : in_.name(), "cannot read it again", errnoOfSeek);
  }
  return std::move(copy_);
}

}  // namespace tqcli
