// Fixture of the tqindex tests: a temporary folder, the bytes of a string
// literal and the entries of a folder; RecordBytes and the rest come from
// the shared fixtures.
#ifndef TQINDEX_TESTS_TOOLS_TOOLTEST_H
#define TQINDEX_TESTS_TOOLS_TOOLTEST_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolRunner.h"

namespace tqtest {

// The bytes of a string literal, zero bytes included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// The names in a folder, "." and ".." left out, in order.
std::vector<std::string> FolderEntries(const std::string& path);

class ToolTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Exit status, standard output and standard error at once, so that a
// failure shows all three.
#define EXPECT_TOOL_RESULT(result, status_, out_, errMatcher)    \
  do {                                                           \
    const ::tqtest::ToolResult& tool_result_ = (result);         \
    EXPECT_EQ(tool_result_.status, (status_)) << tool_result_;   \
    EXPECT_EQ(tool_result_.out, (out_)) << tool_result_;         \
    EXPECT_THAT(tool_result_.err, (errMatcher)) << tool_result_; \
  } while (0)

}  // namespace tqtest

#endif  // TQINDEX_TESTS_TOOLS_TOOLTEST_H
