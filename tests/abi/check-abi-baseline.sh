#!/usr/bin/env bash
# Compares the ABI of a built libTqIndex.so (it needs its debug information)
# with the committed abidw baseline: every exported function and variable,
# the layout of every type they reach (field offsets and types, class sizes)
# and the virtual tables. Any difference fails, with abidiff's report.
#
#   check-abi-baseline.sh ABIDIFF LIBRARY BASELINE
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 ABIDIFF LIBRARY BASELINE" >&2
  exit 2
fi
abidiff=$1 library=$2 baseline=$3

if [ ! -f "$baseline" ]; then
  echo "There is no ABI baseline $baseline; tests/abi/update-baselines.sh makes it." >&2
  exit 1
fi

status=0
"$abidiff" "$baseline" "$library" || status=$?
if [ "$status" -ne 0 ]; then
  # abidiff's status is a bit set: 1 error, 2 usage, 4 change, 8 incompatible change.
  echo "abidiff exited with $status: the ABI of $library differs from $baseline." >&2
  echo "A change that callers built against the headers cannot survive needs a new SONAME." >&2
  echo "After a deliberate, compatible change, rewrite the baselines and let review see the" >&2
  echo "diff: tests/abi/update-baselines.sh" >&2
  exit 1
fi
echo "ABI matches $baseline"
