#!/usr/bin/env bash
# Rewrites the committed records of the libraries' ABI from fresh builds,
# after a deliberate change of the exported surface:
#
#   tests/abi/update-baselines.sh [PRESET...]   (default: native old-string-abi ppc64)
#
#   native          tests/abi/exported-symbols.txt,
#                   the abidw baselines tests/abi/{libTqIndex,public-types}-<machine>.xml,
#                   debian/libtqindex1.symbols and libtqlib-standin1.symbols
#                   (dpkg-gensymbols; a new symbol gets the project's version,
#                   or the host library's interface level)
#   old-string-abi  tests/abi/{libTqIndex,public-types}-<machine>-old-string-abi.xml
#   ppc64           tests/abi/{libTqIndex,public-types}-ppc64.xml
#
# Each preset's libraries are built first, in build/abi-<preset> (with debug
# information, which abidw reads, and with the source folder's path mapped to
# ".", since abidw orders its output by source paths: so the files come out
# the same from any checkout). Then review the diff: a removed or changed
# entry breaks callers and needs a new SONAME, not a new baseline.
set -euo pipefail
cd "$(dirname "$0")/../.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native old-string-abi ppc64)

machine=$(uname -m)
version=$(sed -n 's/^project(TqIndex VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "update-baselines.sh: no project version in CMakeLists.txt" >&2; exit 1; }

# write_baselines BUILD VARIANT: the baselines of libTqIndex and of the
# public types' library. Only what the exported functions reach, without
# paths or line numbers: the same from any checkout, whatever the internals.
write_baselines() {
  local build=$1 variant=$2 library name
  for name in libTqIndex public-types; do
    case "$name" in
      libTqIndex) library=$build/src/libTqIndex.so ;;
      public-types) library=$build/tests/abi/libTqIndexPublicTypes.so ;;
    esac
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs --short-locs \
      --exported-interfaces-only --type-id-style hash \
      --out-file "tests/abi/$name-$variant.xml" "$(readlink -f "$library")"
    echo "wrote tests/abi/$name-$variant.xml"
  done
}

# write_symbols PACKAGE LIBRARY VERSION: the Debian symbols file, merged with
# the committed one so that every symbol keeps the version it first came with
# (or the later one of a behaviour change, set by hand).
write_symbols() {
  local package=$1 library=$2 version=$3 template=debian/$1.symbols scratch
  scratch=$(mktemp -d)
  dpkg-gensymbols -p"$package" -P"$scratch" -e"$library" -v"$version" \
    -I"$template" -O"$template.new" -c0
  rm -rf "$scratch"
  mv "$template.new" "$template"
  echo "wrote $template"
}

for preset in "${presets[@]}"; do
  build=build/abi-$preset
  cmake --preset "$preset" -B "$build" -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=." >/dev/null
  cmake --build "$build" --target TqIndex TqLibInstalled TqIndexPublicTypes >/dev/null
  library=$(readlink -f "$build/src/libTqIndex.so")
  case "$preset" in
    native)
      tests/abi/check-exported-symbols.sh --update nm "$library" tests/abi/exported-symbols.txt
      write_baselines "$build" "$machine"
      write_symbols libtqindex1 "$library" "$version"
      # The installed build of the stand-in, without the test hooks.
      write_symbols libtqlib-standin1 "$(readlink -f "$build/src/host/installed/libTqLib.so")" \
        "$(sed -n 's/^TQLIB_HOST_INTERFACE:INTERNAL=//p' "$build/CMakeCache.txt")"
      ;;
    old-string-abi)
      write_baselines "$build" "$machine-old-string-abi"
      ;;
    ppc64)
      write_baselines "$build" ppc64
      ;;
    *)
      echo "update-baselines.sh: no baseline is kept for the preset $preset" >&2
      exit 2
      ;;
  esac
done
