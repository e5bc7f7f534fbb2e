// parse when an allocation fails halfway through the file: the standard
// library's exception leaves parse, the entries appended before stay, and
// the stream stays open where reading stopped, readable from there on, until
// the parser's destructor closes it. parse reads through a buffer of its own
// call, so the stream must keep working after the call and its buffer are gone.
//
// This program links the shared replacement of operator new, so that a chosen
// allocation fails, and the library's objects, so that theirs count too.
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <new>
#include <string>

#include "AllocationLimit.h"
#include "DeleteIndexFileParserBase.h"
#include "TestSupport.h"

namespace {

class ParserProbe : public SAPDeleteIndexParser {
 public:
  using SAPDeleteIndexParser::SAPDeleteIndexParser;
  FILE* stream() const { return mFile; }
};

// Overwrites the stack below the caller, where parse's frame was, so that a
// stream still reading through a buffer there would read these bytes.
__attribute__((noinline)) void OverwriteTheStackBelow() {
  volatile char bytes[256 * 1024];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = '#';
}

// Names longer than a string keeps in place, so that every entry costs two
// allocations: its name, then its list node.
std::string ObjectName(int line) { return "/sapdata1/PRD/objects/item_" + std::to_string(line); }
std::string Line(int line) { return "A_" + std::to_string(line) + " " + ObjectName(line) + "\n"; }

class PruningAllocationFailureTest : public tqtest::FileTest {};

TEST_F(PruningAllocationFailureTest, FailedAllocationKeepsEarlierEntriesAndALiveStream) {
  constexpr int kLines = 20000;  // several fills of the stream's buffer
  std::string file;
  for (int i = 0; i < kLines; ++i) file += Line(i);
  tqtest::WriteFile(dir_.File("SAP_Backint_Delete_snap"), file);

  for (int failingLine : {0, 3, 1234, kLines - 1}) {
    SCOPED_TRACE("allocation for line " + std::to_string(failingLine) + " fails");
    const int descriptorsBefore = tqtest::OpenDescriptorCount();
    std::list<DeleteIndexEntry> entries;
    auto* parser = new ParserProbe(61, dir_.path(), TCacheTypeSnap);

    tqtest::AllowAllocations(2L * failingLine + 1);  // the node of that line fails
    EXPECT_THROW(parser->parse(entries), std::bad_alloc);
    tqtest::AllowAllocations(-1);

    ASSERT_EQ(entries.size(), static_cast<size_t>(failingLine));
    int line = 0;
    for (const DeleteIndexEntry& entry : entries) {
      EXPECT_EQ(entry.id, line);
      EXPECT_EQ(entry.objectName, ObjectName(line));
      ++line;
    }
    ASSERT_NE(parser->stream(), nullptr);
    EXPECT_EQ(tqtest::OpenDescriptorCount(), descriptorsBefore + 1);
    OverwriteTheStackBelow();
    char next[256];
    if (failingLine + 1 < kLines) {
      ASSERT_NE(std::fgets(next, sizeof next, parser->stream()), nullptr);
      EXPECT_EQ(std::string(next), Line(failingLine + 1));
    } else {
      EXPECT_EQ(std::fgets(next, sizeof next, parser->stream()), nullptr);
    }

    delete parser;
    EXPECT_EQ(tqtest::OpenDescriptorCount(), descriptorsBefore);
  }
}

}  // namespace
