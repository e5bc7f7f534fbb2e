#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines with a committed
# list, so that any change to the exported surface shows up as a change to
# that list in review.
#
#   check-exported-symbols.sh NM LIBRARY LIST           check
#   check-exported-symbols.sh --update NM LIBRARY LIST  rewrite LIST
#
# NM is the target's nm (a cross build's differs from the build machine's).
# Symbols are compared demangled, without address and type letter (a
# function is "T" on x86-64 but "D", its descriptor, on 64-bit PowerPC ELFv1),
# once each (constructor and destructor variants demangle alike). Symbols the
# linker itself may add on some toolchains are no part of our surface.
set -euo pipefail

update=false
if [ "${1:-}" = "--update" ]; then
  update=true
  shift
fi
if [ $# -ne 3 ]; then
  echo "usage: $0 [--update] NM LIBRARY LIST" >&2
  exit 2
fi
nm=$1 library=$2 list=$3

actual=$("$nm" -D --defined-only -C "$library" |
  sed -E 's/^[[:xdigit:]]+ [[:alpha:]] //' |
  { grep -v -x -E '_init|_fini|_edata|_end|__bss_start' || true; } |
  LC_ALL=C sort -u)

if $update; then
  printf '%s\n' "$actual" >"$list"
  echo "wrote $list"
  exit 0
fi

if ! diff -u --label "expected ($list)" --label "exported by $library" \
    "$list" <(printf '%s\n' "$actual"); then
  echo "The exported symbols changed. If that is intended, rewrite the list:" >&2
  echo "  $0 --update $nm $library $list" >&2
  exit 1
fi
echo "exported symbols match $list"
