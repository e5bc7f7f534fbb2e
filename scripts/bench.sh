#!/usr/bin/env bash
# Builds the benchmarks and the tool in release mode and runs them: the
# library against the floor of each case and the tool's subcommands against
# each other, ending with the tables of ratios and goals. Extra arguments go
# to the benchmark program (Google Benchmark flags). For a quicker run,
# TQINDEX_BENCH_TOOL_RECORDS (default 10000000) and TQINDEX_BENCH_LOAD_RECORDS
# (default 1000000) set the record counts of the tool's files, and
# TQINDEX_BENCH_LONG_VALUE_MIB (default 1024) the size of the value that
# recover takes whole. Exits 1 when a goal is missed, 2 when the benchmark
# itself fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target tqindex_bench

# The program removes its input files itself; a folder of this script's own
# also goes when the run is interrupted.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tqindex-bench-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
status=0
TMPDIR="$scratch" build/release/bench/tqindex_bench "$@" || status=$?
exit "$status"
