// Peak memory of one run, measured in a child process of its own.
#ifndef TQINDEX_BENCH_PEAKMEMORY_H
#define TQINDEX_BENCH_PEAKMEMORY_H

#include <cstddef>

#include "Cases.h"

namespace tqbench {

// How far the resident set rose above its level at the start of `run`, in
// bytes. The run happens in a forked child, whose high-water mark starts at
// its resident size, so earlier peaks of this process do not count. Throws
// when the child fails.
size_t PeakMemoryGrowth(const TimedRun& run, const Workspace& workspace);

}  // namespace tqbench

#endif  // TQINDEX_BENCH_PEAKMEMORY_H
