#!/usr/bin/env bash
# Builds everything and runs every test: the native leg, then each further leg
# whose script is present. Stops at the first leg that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for leg in native ppc64 sanitizers package fuzz; do
  script="scripts/ci/$leg.sh"
  [ -f "$script" ] || continue
  echo "=== leg: $leg ==="
  bash "$script"
done
echo "=== all legs passed ==="
