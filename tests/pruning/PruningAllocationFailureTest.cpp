// parse when an allocation fails halfway through the file: the standard
// library's exception leaves parse, the entries appended before stay, and
// the stream stays open where reading stopped, readable from there on, until
// the parser's destructor closes it. parse reads through a buffer of its own
// call, so the stream must keep working after the call has gone.
//
// This program replaces operator new, so that a chosen allocation fails; it
// links the library's objects, so that their allocations come here too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <new>
#include <string>

#include "DeleteIndexFileParserBase.h"
#include "TestSupport.h"

namespace {

// Allocations still allowed before one fails; negative allows all.
std::atomic<long> gAllowedAllocations{-1};

void* Allocate(std::size_t size) {
  const long allowed = gAllowedAllocations.load();
  if (allowed == 0) throw std::bad_alloc();
  if (allowed > 0) gAllowedAllocations.store(allowed - 1);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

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
  constexpr int kLines = 5000;  // several fills of the stream's buffer
  std::string file;
  for (int i = 0; i < kLines; ++i) file += Line(i);
  tqtest::WriteFile(dir_.File("SAP_Backint_Delete_snap"), file);

  for (int failingLine : {0, 3, 1234, kLines - 1}) {
    SCOPED_TRACE("allocation for line " + std::to_string(failingLine) + " fails");
    const int descriptorsBefore = tqtest::OpenDescriptorCount();
    std::list<DeleteIndexEntry> entries;
    auto* parser = new ParserProbe(61, dir_.path(), TCacheTypeSnap);

    gAllowedAllocations.store(2L * failingLine + 1);  // the node of that line fails
    EXPECT_THROW(parser->parse(entries), std::bad_alloc);
    gAllowedAllocations.store(-1);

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
