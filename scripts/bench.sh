#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: the library against
# the floor of each case, ending with the table of ratios and goals. Extra
# arguments go to the benchmark program (Google Benchmark flags). Exits 1
# when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target tqindex_bench
exec build/release/bench/tqindex_bench "$@"
