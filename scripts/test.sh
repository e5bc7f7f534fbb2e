#!/usr/bin/env bash
# Builds everything and runs every test: the native leg, then each further
# leg. Stops at the first leg that fails; a missing leg script is a failure.
# Prints each leg's wall time at the end. Every leg compiles through ccache
# when it is installed, so a second run rebuilds little; FUZZ_SECONDS sets
# the fuzz leg's running time (scripts/ci/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

times=()
report() {
  if [ ${#times[@]} -gt 0 ]; then
    echo "=== wall time per leg ==="
    printf '%s\n' "${times[@]}"
  fi
}
trap report EXIT

for leg in native lint old-string-abi portable ppc64 sanitizers package fuzz; do
  script="scripts/ci/$leg.sh"
  if [ ! -f "$script" ]; then
    echo "test.sh: leg script $script is missing" >&2
    exit 1
  fi
  echo "=== leg: $leg ==="
  start=$SECONDS
  bash "$script"
  times+=("$(printf '%-16s %4d s' "$leg" $((SECONDS - start)))")
done
echo "=== all legs passed ==="
