#include "input/BufferedInput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/Interruption.h"
#include "output/ToolError.h"

namespace tqcli {

BufferedInput::BufferedInput(int descriptor, std::string name, size_t capacity)
    : descriptor_(descriptor),
      name_(std::move(name)),
      block_(static_cast<char*>(std::malloc(capacity)), std::free),
      capacity_(capacity) {
  if (!block_) FailIoBecause(name_, "cannot read", SystemReason(ENOMEM));
}

void BufferedInput::Fill() {
  if (begin_ > 0) {
    std::memmove(block_.get(), block_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    const ssize_t got = ::read(descriptor_, block_.get() + end_, capacity_ - end_);
    if (got >= 0) {
      if (copyTo_ >= 0) Copy(block_.get() + end_, static_cast<size_t>(got));
      end_ += static_cast<size_t>(got);
      atEnd_ = got == 0;
      return;
    }
    const int errnoOfRead = errno;
    if (errnoOfRead != EINTR) FailIo(name_, "cannot read", errnoOfRead);
    if (Interruption::Asked()) {
      atEnd_ = true;
      return;
    }
  }
}

void BufferedInput::Copy(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(copyTo_, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) FailIo(copyName_, "cannot write", written < 0 ? errno : EIO);
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

void BufferedInput::Grow(size_t capacity, uint64_t lineNumber) {
  char* held = block_.release();
  char* grown = static_cast<char*>(std::realloc(held, capacity));
  if (grown == nullptr) {
    block_.reset(held);
    FailIoBecause(name_, "cannot hold line " + std::to_string(lineNumber), SystemReason(ENOMEM));
  }
  block_.reset(grown);
  capacity_ = capacity;
}

}  // namespace tqcli
