// The appending cases: a stream that starts appending just below a
// multiple of its buffer's size, and several processes appending to one
// file at once, each against the same work done without the library.
#ifndef TQINDEX_BENCH_APPENDCASES_H
#define TQINDEX_BENCH_APPENDCASES_H

#include <vector>

#include "Cases.h"

namespace tqbench {

void AddAppendCases(std::vector<Case>* cases);

}  // namespace tqbench

#endif  // TQINDEX_BENCH_APPENDCASES_H
