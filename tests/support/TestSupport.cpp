/*
 * Turns the host library's log callback into a list of comparable lines and cuts text into whole
 * lines. A LogCapture registers itself as the library's log sink, and each call appends one
 * LogLine under the mutex that readers also take. Debug and Error build the values a test compares
 * with that list.
 */
#include "TestSupport.h"

#include <ostream>

#include "TqLibTestHook.h"

namespace tqtest {

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << (line.error ? "ERROR " : "DEBUG ") << line.function << ": " << line.message;
}

LogLine Debug(const std::string& function, const std::string& message) {
  return LogLine{false, function, message};
}

LogLine Error(const std::string& function, const std::string& message) {
  return LogLine{true, function, message};
}

LogCapture::LogCapture() {
  TqLibSetLogSink([](TqLibLogLevel level, const char* function, const char* message,
                     void* self) { Sink(level, function, message, self); },
                  this);
}

LogCapture::~LogCapture() { TqLibSetLogSink(nullptr, nullptr); }

void LogCapture::Sink(int level, const char* function, const char* message, void* self) {
  auto* capture = static_cast<LogCapture*>(self);
  std::lock_guard<std::mutex> lock(capture->mutex_);
  capture->lines_.push_back(LogLine{level == TqLibLogError, function, message});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last LF never enters the list: "a\nb" gives {"a"} with start 2 against size 3,
  // which fails the test. Empty text passes with no lines.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "unfinished last line in " << testing::PrintToString(text);
  return lines;
}

}  // namespace tqtest
