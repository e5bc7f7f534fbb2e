#!/usr/bin/env bash
# Package leg, in two parts.
#
# A tree install: the native build (configured for /usr/local, so its tool
# and libTqIndex carry relative RUNPATHs) installed under a temporary prefix;
# the RUNPATHs are checked, and the tool (which must load the tree's own
# library) and the example consumer (built through the CMake package and
# through pkg-config) run without LD_LIBRARY_PATH.
#
# The Debian packages: built in build/package, checked with lintian (any
# error or warning fails, but for the placeholder maintainer's address),
# free of RUNPATHs; the stand-in host library is refused beside another
# provider of the host library; then all are installed, the tool (with its
# manual page and completion) and the example run against them, and they are
# purged again, so that the machine is left as it was.
#
# The example is built from a copy outside the source tree, and no file of
# the example builds or of the installed tree may name the source tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd -P)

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

fail() {
  echo "package leg: $*" >&2
  exit 1
}

cp -r examples "$work/example-src"

no_source_paths() {
  if grep -r -l -F "$source_dir" "$@"; then
    fail "the files above name the source tree $source_dir"
  fi
}

# build_and_run LABEL [VAR=VALUE...]: builds the example both ways in the
# given environment, without LD_LIBRARY_PATH, and runs each program.
build_and_run() {
  local label=$1
  shift
  echo "--- example against $label, through find_package"
  env -u LD_LIBRARY_PATH "$@" cmake -S "$work/example-src" -B "$work/$label-cmake" -G Ninja >/dev/null
  env -u LD_LIBRARY_PATH "$@" cmake --build "$work/$label-cmake" >/dev/null
  env -u LD_LIBRARY_PATH "$work/$label-cmake/tqindex-example"

  echo "--- example against $label, through pkg-config"
  mkdir -p "$work/$label-pc"
  env -u LD_LIBRARY_PATH "$@" make --no-print-directory -f "$work/example-src/Makefile" \
    BUILD_DIR="$work/$label-pc"
  env -u LD_LIBRARY_PATH ldd "$work/$label-pc/tqindex-example" | grep -F libTq
  env -u LD_LIBRARY_PATH "$work/$label-pc/tqindex-example"

  no_source_paths "$work/$label-cmake" "$work/$label-pc"
}

# dynamic_tag FILE TAG: the value of FILE's RPATH or RUNPATH entry, if any.
dynamic_tag() {
  readelf --dynamic "$1" 2>/dev/null | sed -n "s/.*($2) *Library $(tr 'A-Z' 'a-z' <<<"$2"): \[\(.*\)\]$/\1/p"
}

# expect_runpath FILE RUNPATH: FILE has exactly that RUNPATH and no RPATH.
expect_runpath() {
  local file=$1 expected=$2 actual
  actual=$(dynamic_tag "$file" RUNPATH)
  [ "$actual" = "$expected" ] || fail "$file: RUNPATH '$actual', expected '$expected'"
  [ -z "$(dynamic_tag "$file" RPATH)" ] || fail "$file has an RPATH"
  echo "$file: RUNPATH $actual"
}

echo "=== tree install from the native build"
cmake --preset native >/dev/null
grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr/local' build/native/CMakeCache.txt ||
  fail "build/native must be configured for the default prefix /usr/local"
cmake --build --preset native
prefix="$work/opt/tqindex"
cmake --install build/native --prefix "$prefix" --strip >/dev/null
no_source_paths "$prefix"
pc_file=$(find "$prefix" -name tqindex.pc)
libdir=$(PKG_CONFIG_PATH="$(dirname "$pc_file")" pkg-config --variable=libdir tqindex)
expect_runpath "$prefix/bin/tqindex" "\$ORIGIN/$(realpath --relative-to="$prefix/bin" "$libdir")"
expect_runpath "$libdir/libTqIndex.so.1" '$ORIGIN'
# The tool names the libTqIndex it loaded: the tree's own.
version=$(env -u LD_LIBRARY_PATH "$prefix/bin/tqindex" --version)
echo "$version"
grep -q -F "($libdir/libTqIndex.so." <<<"$version" ||
  fail "$prefix/bin/tqindex did not load the libTqIndex of $libdir"
env -u LD_LIBRARY_PATH "$prefix/bin/tqindex" demo >/dev/null
echo "$prefix/bin/tqindex demo: ok"
build_and_run tree CMAKE_PREFIX_PATH="$prefix" PKG_CONFIG_PATH="$(dirname "$pc_file")"

echo "=== Debian packages"
maintainer_option=()
if [ -n "${TQINDEX_PACKAGE_MAINTAINER:-}" ]; then
  maintainer_option=("-DTQINDEX_PACKAGE_MAINTAINER=$TQINDEX_PACKAGE_MAINTAINER")
fi
# The native build's flags, so that its objects come from the compiler cache.
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTQINDEX_CCACHE=ON -DTQINDEX_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DTQINDEX_BUILD_TESTS=OFF "${maintainer_option[@]}" >/dev/null
bash packaging/debian/build-packages.sh build/package
debs=(build/package/packages/*.deb)
packages=()
for deb in "${debs[@]}"; do
  packages+=("$(dpkg-deb --field "$deb" Package)")
done

echo "--- lintian -I -E --pedantic"
# The placeholder maintainer's address is not a real one, which lintian
# rightly reports; a real TQINDEX_PACKAGE_MAINTAINER leaves nothing allowed.
allowed=()
if [[ "$(dpkg-deb --field "${debs[0]}" Maintainer)" == *'<tqindex@localhost>' ]]; then
  allowed=(bogus-mail-host bogus-mail-host-in-debian-changelog)
fi
if ! lintian -I -E --pedantic --tag-display-limit 0 --fail-on none "${debs[@]}" \
    >"$work/lintian.txt" 2>"$work/lintian.err"; then
  cat "$work/lintian.err" >&2
  fail "lintian could not run"
fi
cat "$work/lintian.txt"
refused=$(awk -v allowed="${allowed[*]}" '
  BEGIN { split(allowed, list, " "); for (i in list) ok[list[i]] = 1 }
  /^[EW]: / && !($3 in ok)
' "$work/lintian.txt")
[ -z "$refused" ] || fail "lintian reports errors or warnings beyond ${allowed[*]:-none}:
$refused"

echo "--- no RUNPATH or RPATH in the packages"
for deb in "${debs[@]}"; do
  contents="$work/contents/$(basename "$deb")"
  mkdir -p "$contents"
  dpkg-deb --extract "$deb" "$contents"
  while IFS= read -r -d '' file; do
    readelf --file-header "$file" >/dev/null 2>&1 || continue
    if [ -n "$(dynamic_tag "$file" RPATH)$(dynamic_tag "$file" RUNPATH)" ]; then
      fail "$(basename "$deb"): ${file#"$contents"} has a library search path"
    fi
  done < <(find "$contents" -type f -print0)
done

# The leg purges what it installed; it must not take away a copy that was
# there before it.
provider=tqindex-ci-host-provider
# dpkg-query fails for the names it does not know, so its status is no answer.
present=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" "$provider" 2>/dev/null || true)
if grep -q ' installed$' <<<"$present"; then
  fail "${packages[*]} or $provider already installed here; remove them first"
fi

echo "--- the stand-in host library and another provider of tqlib-host1 refuse each other"
mkdir -p "$work/provider/DEBIAN"
cat >"$work/provider/DEBIAN/control" <<EOF
Package: $provider
Version: 1.0
Architecture: all
Maintainer: TqIndex CI <ci@tqindex.invalid>
Provides: tqlib-host1
Description: stands for the platform's host library package in the package leg
EOF
dpkg-deb --root-owner-group --build "$work/provider" "$work/provider.deb" >/dev/null
standin=(build/package/packages/libtqlib1_*.deb)
installed_packages=("$provider")
"${as_root[@]}" dpkg -i "$work/provider.deb" >/dev/null
if "${as_root[@]}" dpkg -i "${standin[@]}" >"$work/dpkg.txt" 2>&1; then
  fail "libtqlib1 was installed beside $provider"
fi
grep -F 'conflicting packages' "$work/dpkg.txt"
"${as_root[@]}" dpkg --purge "$provider" >/dev/null
installed_packages=()

echo "--- dpkg -i of every package"
installed_packages=("${packages[@]}")
"${as_root[@]}" dpkg -i "${debs[@]}"
if "${as_root[@]}" dpkg -i "$work/provider.deb" >"$work/dpkg.txt" 2>&1; then
  installed_packages+=("$provider")
  fail "$provider was installed beside libtqlib1"
fi
grep -F 'conflicting packages' "$work/dpkg.txt"

# Every installed program and library finds its debug information by build ID.
for package in "${packages[@]}"; do
  while IFS= read -r file; do
    case "$file" in /usr/lib/debug/*) continue ;; esac
    [ -f "$file" ] && [ ! -L "$file" ] && readelf --file-header "$file" >/dev/null 2>&1 || continue
    build_id=$(readelf --notes "$file" | sed -n 's/^ *Build ID: *//p')
    [ -f "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] ||
      fail "$file: no debug information installed for build ID $build_id"
  done < <(dpkg -L "$package")
done

tool_files=$(dpkg -L tqindex)
for file in /usr/bin/tqindex /usr/share/man/man1/tqindex.1.gz \
            /usr/share/bash-completion/completions/tqindex; do
  grep -q -x -F "$file" <<<"$tool_files" || fail "the tqindex package holds no $file"
done
tqindex --version
tqindex demo >/dev/null
echo "tqindex demo: ok"
build_and_run deb
"${as_root[@]}" dpkg --purge "${installed_packages[@]}" >/dev/null
installed_packages=()
echo "package leg: passed"
