#!/usr/bin/env bash
# Native leg: configure, build warning-free and run every test.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset native
cmake --build --preset native
ctest --preset native
