#!/usr/bin/env bash
# Portable leg: the native build with every fallback of src/port taken (no
# FILE internals, only standard stdio calls, no SIMD), and every test run on
# it, so the fallbacks are shown to give the results of the native build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset portable
cmake --build --preset portable
# A build that still took a glibc-only call would pass every test as the
# native one does; make sure it did not.
glibc_only=$(nm -D --undefined-only build/portable/src/libTqIndex.so |
  grep -E '_unlocked|64@|memrchr|setvbuf' || true)
if [ -n "$glibc_only" ]; then
  echo "portable leg: libTqIndex.so still calls:" >&2
  echo "$glibc_only" >&2
  exit 1
fi
ctest --preset portable
