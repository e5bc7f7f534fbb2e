#!/usr/bin/env bash
# Leg for callers on libstdc++'s older string ABI (_GLIBCXX_USE_CXX11_ABI=0):
# the whole native suite built with TQINDEX_CXX11_ABI=OFF, GoogleTest
# compiled from its sources with the same setting, including the exported
# symbol guard (no __cxx11 name, the committed list otherwise) and that
# build's ABI baseline. Then the installed tree: neither tqindex.pc nor the
# CMake package sets the string ABI for a consumer; the example consumer,
# built for the older ABI through the CMake package and through pkg-config,
# references the library by the older names and runs; a consumer compiled for
# the other ABI is stopped by the installed TqIndexConfig.h, however it comes
# to it (the compiler's default through either, CMAKE_CXX_FLAGS with a bare
# -D, add_compile_options before find_package, a hand-made command line); and
# this project is refused when its flags contradict TQINDEX_CXX11_ABI.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "old-string-abi leg: $*" >&2
  exit 1
}

# says FILE TEXT: FILE holds TEXT, however CMake wrapped its message.
says() {
  tr -s ' \n' ' ' <"$1" | grep -o -F "$2"
}

cmake --preset old-string-abi
cmake --build --preset old-string-abi
ctest --preset old-string-abi

work=$(mktemp -d "${TMPDIR:-/tmp}/tqindex-old-string-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/old-string-abi --prefix "$prefix" >/dev/null
pc_dir=$(dirname "$(find "$prefix" -name tqindex.pc)")
cflags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags tqindex)
# A definition handed on would override the consumer's own choice of ABI.
if grep -F _GLIBCXX_USE_CXX11_ABI <<<"$cflags"; then
  fail "tqindex.pc sets the string ABI for its consumers: $cflags"
fi
if grep -r -l -F _GLIBCXX_USE_CXX11_ABI "$prefix" --include='TqIndexTargets*.cmake'; then
  fail "the CMake package sets the string ABI for its consumers (files above)"
fi
old_abi_flag=-D_GLIBCXX_USE_CXX11_ABI=0

# expect_older_names PROGRAM: PROGRAM calls the library by the older ABI's names.
expect_older_names() {
  local references
  references=$(nm -C --undefined-only "$1" | grep -F 'TQIndexMetaDataFile::' || true)
  [ -n "$references" ] || fail "$1 references no TQIndexMetaDataFile function"
  if grep -F __cxx11 <<<"$references"; then
    fail "$1 references the C++11 ABI's names above"
  fi
  grep -F 'TQIndexMetaDataFile::Open' <<<"$references"
}

echo "--- example through find_package"
cmake -S examples -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$old_abi_flag" >/dev/null
cmake --build "$work/cmake" >/dev/null
expect_older_names "$work/cmake/tqindex-example"
"$work/cmake/tqindex-example"

echo "--- example through pkg-config"
mkdir -p "$work/pc"
PKG_CONFIG_PATH="$pc_dir" make --no-print-directory -f examples/Makefile BUILD_DIR="$work/pc" \
  CXXFLAGS="-O2 $old_abi_flag" >/dev/null
expect_older_names "$work/pc/tqindex-example"
"$work/pc/tqindex-example"

echo "--- a consumer on the other string ABI is stopped when it compiles"
mkdir -p "$work/options-consumer"
cat >"$work/options-consumer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(options_consumer CXX)
add_compile_options(-D_GLIBCXX_USE_CXX11_ABI=1)
add_subdirectory("$PWD/examples" example)
EOF
include_flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags-only-I tqindex)
# Each way: a label, then the command that builds the consumer.
consumer_ways=(
  "the compiler's default through find_package|cmake -S examples -B '$work/default-cmake' -G Ninja -DCMAKE_PREFIX_PATH='$prefix' && cmake --build '$work/default-cmake'"
  "the compiler's default through pkg-config|mkdir -p '$work/default-pc' && PKG_CONFIG_PATH='$pc_dir' make --no-print-directory -f examples/Makefile BUILD_DIR='$work/default-pc'"
  "a bare -D in CMAKE_CXX_FLAGS|cmake -S examples -B '$work/bare-flag' -G Ninja -DCMAKE_PREFIX_PATH='$prefix' -DCMAKE_CXX_FLAGS=-D_GLIBCXX_USE_CXX11_ABI && cmake --build '$work/bare-flag'"
  "add_compile_options before find_package|cmake -S '$work/options-consumer' -B '$work/options-build' -G Ninja -DCMAKE_PREFIX_PATH='$prefix' && cmake --build '$work/options-build'"
  "a hand-made command line|c++ -std=c++17 -D_GLIBCXX_USE_CXX11_ABI=1 $include_flags -c examples/tqindex-example.cpp -o '$work/hand.o'"
)
for way in "${consumer_ways[@]}"; do
  label=${way%%|*}
  if bash -c "${way#*|}" >"$work/log" 2>&1; then
    fail "a consumer on the C++11 ABI ($label) was built"
  fi
  says "$work/log" 'libTqIndex was built with _GLIBCXX_USE_CXX11_ABI=0, this file is compiled with the other value' >/dev/null ||
    { cat "$work/log" >&2; fail "the consumer ($label) was not stopped by TqIndexConfig.h"; }
  echo "$label: stopped by TqIndexConfig.h"
done

echo "--- flags that contradict TQINDEX_CXX11_ABI are refused"
if cmake -S . -B "$work/mixed-project" -G Ninja -DTQINDEX_CXX11_ABI=OFF \
    -DCMAKE_CXX_FLAGS=-D_GLIBCXX_USE_CXX11_ABI=1 -DTQINDEX_BUILD_TESTS=OFF \
    -DTQINDEX_BUILD_TOOLS=OFF >"$work/log" 2>&1; then
  fail "the project configured with TQINDEX_CXX11_ABI=OFF and -D_GLIBCXX_USE_CXX11_ABI=1"
fi
says "$work/log" 'choose the string ABI with TQINDEX_CXX11_ABI alone' ||
  { cat "$work/log" >&2; fail "the refusal does not say why"; }
echo "old-string-abi leg: passed"
