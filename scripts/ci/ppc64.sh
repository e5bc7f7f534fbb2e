#!/usr/bin/env bash
# Big-endian leg: cross-build for powerpc64-linux-gnu and run every test under
# qemu-ppc64, so the suite meets the byte order of the platform it serves.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset ppc64
cmake --build --preset ppc64
# A wrong toolchain would still pass every test natively; make sure it did not.
header=$(readelf --file-header build/ppc64/src/libTqIndex.so)
if ! grep -q 'big endian' <<<"$header" || ! grep -q 'PowerPC64' <<<"$header"; then
  echo "ppc64 leg: libTqIndex.so is no big-endian PowerPC64 object" >&2
  exit 1
fi
ctest --preset ppc64
