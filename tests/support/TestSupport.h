// Fixtures shared by the tests: a temporary folder per test, whole-file reads
// and writes, and the log lines of the host library captured in the process.
#ifndef TQINDEX_TESTS_TESTSUPPORT_H
#define TQINDEX_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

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

// A fresh folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Base fixture: a temporary folder and a log capture for each test.
class FileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture log_;
};

}  // namespace tqtest

#endif  // TQINDEX_TESTS_TESTSUPPORT_H
