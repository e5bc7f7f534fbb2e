#!/usr/bin/env bash
# Compares the ABI of built libraries (they need their debug information)
# with their committed abidw baselines: every exported function and
# variable, the layout of every type they reach (field offsets and types,
# class sizes) and the virtual tables. Any difference fails, with abidiff's
# report.
#
#   check-abi-baseline.sh ABIDIFF LIBRARY BASELINE [LIBRARY BASELINE...]
set -euo pipefail

if [ $# -lt 3 ] || [ $(($# % 2)) -ne 1 ]; then
  echo "usage: $0 ABIDIFF LIBRARY BASELINE [LIBRARY BASELINE...]" >&2
  exit 2
fi
abidiff=$1
shift

failed=0
while [ $# -gt 0 ]; do
  library=$1 baseline=$2
  shift 2
  if [ ! -f "$baseline" ]; then
    echo "There is no ABI baseline $baseline; tests/abi/update-baselines.sh makes it." >&2
    failed=1
    continue
  fi
  status=0
  "$abidiff" "$baseline" "$library" || status=$?
  if [ "$status" -ne 0 ]; then
    # abidiff's status is a bit set: 1 error, 2 usage, 4 change, 8 incompatible change.
    echo "abidiff exited with $status: the ABI of $library differs from $baseline." >&2
    failed=1
  else
    echo "ABI of $(basename "$library") matches $baseline"
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "A change that callers built against the headers cannot survive needs a new SONAME." >&2
  echo "After a deliberate, compatible change, rewrite the baselines and let review see the" >&2
  echo "diff: tests/abi/update-baselines.sh" >&2
fi
exit "$failed"
