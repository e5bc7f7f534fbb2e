// A walk whose assignment of key or value fails: the standard library's
// exception leaves GetFirst or GetNext, the line buffer holds the line read
// last, and the walk goes on from there.
//
// This program links the shared replacement of operator new, so that a chosen
// allocation fails, and the library's objects, so that theirs count too.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "AllocationLimit.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

// Longer than a string keeps in place, so that each assignment to an empty
// string allocates.
std::string Key(int i) { return "key/with/a/long/name/" + std::to_string(i); }
std::string Value(int i) { return "value-with-a-long-text-" + std::to_string(i); }

class WalkAllocationFailureTest : public tqtest::FileTest {};

TEST_F(WalkAllocationFailureTest, FailedAssignmentLeavesTheLastLineReadAndTheWalkGoesOn) {
  std::string bytes;
  for (int i = 0; i < 3; ++i) bytes += "-" + Key(i) + "\r\n+" + Value(i) + "\r\n";
  const std::string path = dir_.File("records");
  tqtest::WriteFile(path, bytes);
  // The first allocation is the key's, the second the value's.
  const struct {
    const char* what;
    long allowed;
    std::string lineInBuffer;
  } cases[] = {{"key", 0, "-" + Key(0)}, {"value", 1, "+" + Value(0)}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Open(path), 0);
    // The line buffer is made before the failure, and holds another line.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(file.ReadLine(), 0);
    std::string key, value;
    tqtest::AllowAllocations(row.allowed);
    EXPECT_THROW(file.GetFirst(key, value), std::bad_alloc);
    tqtest::AllowAllocations(-1);
    EXPECT_EQ(std::string(file.mBuffer), row.lineInBuffer);
    ASSERT_EQ(file.GetNext(key, value), 0);
    EXPECT_EQ(key, Key(1));
    EXPECT_EQ(value, Value(1));
  }
}

// The same for a record taken where it lies in the stream's buffer, whose
// key or value outgrows the string that the record before left: the
// stream is past the line that failed, as a walk line by line leaves it.
TEST_F(WalkAllocationFailureTest, FailedGrowthOfAShortRecordLeavesItsLineInTheBuffer) {
  const std::string grown(30, 'g');
  const struct {
    const char* what;
    std::string key, value;  // of the second record
    std::string lineInBuffer, nextLine;
  } cases[] = {{"key", grown, "x1", "-" + grown, "+x1"},
               {"value", "a1", grown, "+" + grown, "-a2"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::string bytes = "-a0\r\n+x0\r\n-" + row.key + "\r\n+" + row.value + "\r\n";
    for (int i = 2; i < 8; ++i)
      bytes += "-a" + std::to_string(i) + "\r\n+x" + std::to_string(i) + "\r\n";
    TQIndexMetaDataFile file;
    ASSERT_EQ(file.Open(dir_.NewFileWith(bytes)), 0);
    std::string key, value;
    ASSERT_EQ(file.GetFirst(key, value), 0);
    tqtest::AllowAllocations(0);
    EXPECT_THROW(file.GetNext(key, value), std::bad_alloc);
    tqtest::AllowAllocations(-1);
    EXPECT_EQ(std::string(file.mBuffer), row.lineInBuffer);
    ASSERT_EQ(file.ReadLine(), 0);
    EXPECT_EQ(std::string(file.mBuffer), row.nextLine);
  }
}

}  // namespace
