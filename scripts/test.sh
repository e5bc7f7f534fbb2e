#!/usr/bin/env bash
# Builds everything and runs every test: the native leg, then each further
# leg. Stops at the first leg that fails; a missing leg script is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for leg in native lint old-string-abi portable ppc64 sanitizers package fuzz; do
  script="scripts/ci/$leg.sh"
  if [ ! -f "$script" ]; then
    echo "test.sh: leg script $script is missing" >&2
    exit 1
  fi
  echo "=== leg: $leg ==="
  bash "$script"
done
echo "=== all legs passed ==="
