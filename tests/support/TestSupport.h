// Fixtures of the GoogleTest programs: the host library's log lines captured
// in the process, the lines of a text, a readable view of the line buffer,
// and a base fixture with a temporary folder; Fixtures.h for the rest.
#ifndef TQINDEX_TESTS_TESTSUPPORT_H
#define TQINDEX_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "TQIndexMetaDataFile.h"

namespace tqtest {

struct LogLine {
  bool error;            // Error level; Debug otherwise
  std::string function;  // "Class::Method"
  std::string message;   // the formatted text
  bool operator==(const LogLine& other) const {
    return error == other.error && function == other.function && message == other.message;
  }
};

std::ostream& operator<<(std::ostream& out, const LogLine& line);

// Debug line and Error line, for building expectations.
LogLine Debug(const std::string& function, const std::string& message);
LogLine Error(const std::string& function, const std::string& message);

// Captures every log line of the host library while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  void Clear();

 private:
  static void Sink(int level, const char* function, const char* message, void* self);
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// The lines of `text`, each ended by LF; a text that does not end with a
// whole line fails the test.
std::vector<std::string> LinesOf(const std::string& text);

// The text in the object's line buffer, or "<null>" when it has none.
inline std::string BufferText(const TQIndexMetaDataFile& file) {
  return file.mBuffer != nullptr ? file.mBuffer : "<null>";
}

// Base fixture: a temporary folder and a log capture for each test.
class FileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture log_;
};

}  // namespace tqtest

#endif  // TQINDEX_TESTS_TESTSUPPORT_H
