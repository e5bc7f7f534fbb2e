#!/usr/bin/env bash
# Rewrites the committed records of the libraries' ABI from fresh builds,
# after a deliberate change of the exported surface:
#
#   tests/abi/update-baselines.sh [PRESET...]   (default: native old-string-abi ppc64)
#
#   native          tests/abi/exported-symbols.txt,
#                   tests/abi/libTqIndex-<machine>.xml (abidw),
#                   packaging/debian/libtqindex1.symbols and libtqlib1.symbols
#                   (dpkg-gensymbols; a new symbol gets the project's version)
#   old-string-abi  tests/abi/libTqIndex-<machine>-old-string-abi.xml
#   ppc64           tests/abi/libTqIndex-ppc64.xml
#
# Each preset's library is built first (with debug information, which abidw
# reads). Then review the diff: a removed or changed entry breaks callers and
# needs a new SONAME, not a new baseline.
set -euo pipefail
cd "$(dirname "$0")/../.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native old-string-abi ppc64)

machine=$(uname -m)
version=$(sed -n 's/^project(TqIndex VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "update-baselines.sh: no project version in CMakeLists.txt" >&2; exit 1; }

write_baseline() {
  local library=$1 baseline=$2
  # No paths or line numbers: the baseline is the same from any checkout.
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --short-locs \
    --type-id-style hash --out-file "$baseline" "$library"
  echo "wrote $baseline"
}

# write_symbols PACKAGE LIBRARY: the Debian symbols file, merged with the
# committed one so that every symbol keeps the version it first came with.
write_symbols() {
  local package=$1 library=$2 template=packaging/debian/$1.symbols scratch
  scratch=$(mktemp -d)
  dpkg-gensymbols -p"$package" -P"$scratch" -e"$library" -v"$version" \
    -I"$template" -O"$template.new" -c0 >/dev/null
  rm -rf "$scratch"
  mv "$template.new" "$template"
  echo "wrote $template"
}

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target TqIndex TqLib >/dev/null
  build=build/$preset
  library=$(readlink -f "$build/src/libTqIndex.so")
  case "$preset" in
    native)
      tests/abi/check-exported-symbols.sh --update nm "$library" tests/abi/exported-symbols.txt
      write_baseline "$library" "tests/abi/libTqIndex-$machine.xml"
      write_symbols libtqindex1 "$library"
      write_symbols libtqlib1 "$(readlink -f "$build/src/host/libTqLib.so")"
      ;;
    old-string-abi)
      write_baseline "$library" "tests/abi/libTqIndex-$machine-old-string-abi.xml"
      ;;
    ppc64)
      write_baseline "$library" tests/abi/libTqIndex-ppc64.xml
      ;;
    *)
      echo "update-baselines.sh: no baseline is kept for the preset $preset" >&2
      exit 2
      ;;
  esac
done
