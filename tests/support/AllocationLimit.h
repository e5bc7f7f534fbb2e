// A program that links TqTestAllocationLimit replaces operator new with one
// that throws std::bad_alloc once a set number of allocations has been made,
// so that a test can make the allocation it chooses fail.
#ifndef TQINDEX_TESTS_SUPPORT_ALLOCATIONLIMIT_H
#define TQINDEX_TESTS_SUPPORT_ALLOCATIONLIMIT_H

namespace tqtest {

// Allocations still allowed before one fails; negative allows all.
void AllowAllocations(long count);

}  // namespace tqtest

#endif  // TQINDEX_TESTS_SUPPORT_ALLOCATIONLIMIT_H
