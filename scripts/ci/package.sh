#!/usr/bin/env bash
# Package leg: installs the library into a temporary prefix and builds and
# runs the example consumer against it, once through its CMake package and
# once through pkg-config; then builds the Debian packages, installs them,
# builds and runs the example against them the same two ways, and purges
# them again so that the machine is left as it was. The example is built
# from a copy outside the source tree, and no file of the example builds or
# of the installed tree may name the source tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd -P)
build_dir=build/package

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

work=$(mktemp -d "${TMPDIR:-/tmp}/tqindex-package.XXXXXX")
installed_packages=()
cleanup() {
  if [ ${#installed_packages[@]} -gt 0 ]; then
    "${as_root[@]}" dpkg --purge "${installed_packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Configured for /usr so that the libraries land in Debian's multiarch
# folder; the tree install below chooses its own prefix all the same.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTQINDEX_BUILD_TESTS=OFF -DTQINDEX_BUILD_TOOLS=OFF
cmake --build "$build_dir"

cp -r examples "$work/example-src"

no_source_paths() {
  if grep -r -l -F "$source_dir" "$@"; then
    echo "package leg: the files above name the source tree $source_dir" >&2
    exit 1
  fi
}

# build_and_run LABEL [VAR=VALUE...]: builds the example both ways in the
# given environment and runs each program.
build_and_run() {
  local label=$1
  shift
  echo "--- example against $label, through find_package"
  env "$@" cmake -S "$work/example-src" -B "$work/$label-cmake" -G Ninja
  env "$@" cmake --build "$work/$label-cmake"
  env "$@" "$work/$label-cmake/tqindex-example"

  echo "--- example against $label, through pkg-config"
  mkdir -p "$work/$label-pc"
  env "$@" make --no-print-directory -f "$work/example-src/Makefile" BUILD_DIR="$work/$label-pc"
  env "$@" ldd "$work/$label-pc/tqindex-example" | grep -F libTq
  env "$@" "$work/$label-pc/tqindex-example"

  no_source_paths "$work/$label-cmake" "$work/$label-pc"
}

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" --strip
no_source_paths "$prefix"
pc_file=$(find "$prefix" -name tqindex.pc)
build_and_run tree CMAKE_PREFIX_PATH="$prefix" PKG_CONFIG_PATH="$(dirname "$pc_file")" \
  LD_LIBRARY_PATH="$(PKG_CONFIG_PATH="$(dirname "$pc_file")" pkg-config --variable=libdir tqindex)"

(cd "$build_dir" && rm -f ./*.deb && cpack -G DEB)
debs=("$build_dir"/*.deb)
packages=()
for deb in "${debs[@]}"; do
  dpkg-deb --info "$deb" | sed -n '/Package:/p;/Depends:/p'
  packages+=("$(dpkg-deb --field "$deb" Package)")
done
# The leg purges what it installed; it must not take away a copy that was
# there before it.
if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q ' installed$'; then
  echo "package leg: ${packages[*]} already installed here; remove them first" >&2
  exit 1
fi
installed_packages=("${packages[@]}")
"${as_root[@]}" dpkg -i "${debs[@]}"
build_and_run deb
"${as_root[@]}" dpkg --purge "${installed_packages[@]}"
installed_packages=()
echo "package leg: passed"
