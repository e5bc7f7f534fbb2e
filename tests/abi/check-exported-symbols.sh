#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines with a committed
# list, so that any change to the exported surface shows up as a change to
# that list in review.
#
#   check-exported-symbols.sh NM LIBRARY LIST                   check
#   check-exported-symbols.sh --update NM LIBRARY LIST          rewrite LIST
#   check-exported-symbols.sh --old-string-abi NM LIBRARY LIST  check a build
#       for libstdc++'s older string ABI: no symbol may name the C++11 types,
#       and the rest must match LIST with those types spelt the older way
#
# LIST is kept in the C++11 ABI's spelling.
# NM is the target's nm (a cross build's differs from the build machine's).
# Symbols are compared demangled, without address and type letter (a
# function is "T" on x86-64 but "D", its descriptor, on 64-bit PowerPC ELFv1),
# once each (constructor and destructor variants demangle alike). Symbols the
# linker itself may add on some toolchains are no part of our surface.
set -euo pipefail

update=false
old_string_abi=false
case "${1:-}" in
  --update) update=true && shift ;;
  --old-string-abi) old_string_abi=true && shift ;;
esac
if [ $# -ne 3 ]; then
  echo "usage: $0 [--update | --old-string-abi] NM LIBRARY LIST" >&2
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

expected=$(cat "$list")
if $old_string_abi; then
  if grep -F -e __cxx11 -e '[abi:cxx11]' <<<"$actual"; then
    echo "$library is built for the older string ABI, yet exports the C++11 ABI's names above" >&2
    exit 1
  fi
  # How the older ABI's names demangle: std::string, std::list, no abi tag.
  expected=$(sed -e 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' \
                 -e 's/std::__cxx11::/std::/g' -e 's/\[abi:cxx11\]//g' <<<"$expected" | LC_ALL=C sort -u)
fi

if ! diff -u --label "expected ($list)" --label "exported by $library" \
    <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"); then
  echo "The exported symbols changed. If that is intended, rewrite the list from a" >&2
  echo "build for the C++11 string ABI (tests/abi/update-baselines.sh does it)." >&2
  exit 1
fi
echo "exported symbols match $list"
