#include "output/StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "output/Progress.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

constexpr size_t kBufferBytes = size_t{64} * 1024;

}  // namespace

DescriptorBuffer::DescriptorBuffer(int descriptor)
    : descriptor_(descriptor), buffer_(kBufferBytes) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type byte) {
  Drain();
  if (!traits_type::eq_int_type(byte, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(byte);
    pbump(1);
  }
  return traits_type::not_eof(byte);
}

std::streamsize DescriptorBuffer::xsputn(const char* bytes, std::streamsize count) {
  const size_t length = static_cast<size_t>(count);
  if (length <= static_cast<size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), bytes, length);
    pbump(static_cast<int>(length));
    return count;
  }
  Drain();
  if (length < buffer_.size()) {
    std::memcpy(pptr(), bytes, length);
    pbump(static_cast<int>(length));
  } else {
    WriteAll(bytes, length);
  }
  return count;
}

int DescriptorBuffer::sync() {
  Drain();
  return 0;
}

void DescriptorBuffer::Drain() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  // The buffer is emptied first: after a failure nothing is written twice.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (pending > 0) WriteAll(buffer_.data(), pending);
}

void DescriptorBuffer::WriteAll(const char* bytes, size_t count) const {
  ClearProgressLineForOutput();
  while (count > 0) {
    const ssize_t written = ::write(descriptor_, bytes, count);
    if (written < 0) {
      const int errnoOfWrite = errno;
      if (errnoOfWrite == EINTR) continue;
      if (errnoOfWrite == EPIPE) EndForBrokenPipe();
      FailIo("standard output", "cannot write", errnoOfWrite);
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

StandardOutput::StandardOutput() : buffer_(STDOUT_FILENO), stream_(&buffer_) {
  stream_.exceptions(std::ios::badbit);
}

// A stream gone bad has thrown its failure already; flushing it again would
// only throw the stream's own.
void StandardOutput::Flush() {
  if (!stream_.bad()) stream_.flush();
}

void PieceWriter::WriteOut(std::string* text) {
  out_.write(text->data(), static_cast<std::streamsize>(text->size()));
  text->clear();
}

void EndForBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  std::raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

}  // namespace tqcli
