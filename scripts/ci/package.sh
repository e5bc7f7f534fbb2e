#!/usr/bin/env bash
# Package leg, in two parts.
#
# A tree install: the native build (configured for /usr/local, so its tool
# and libTqIndex carry relative RUNPATHs) installed under a temporary prefix;
# the RUNPATHs are checked, and the tool (which must load the tree's own
# library) and the example consumer (built through the CMake package and
# through pkg-config) run without LD_LIBRARY_PATH.
#
# The Debian packages, from the source package in debian/, built by
# dpkg-buildpackage from fresh clones of the committed tree:
#   - natively, source and binaries, with the tests;
#   - natively again in another folder (without the tests, which do not
#     change what is packaged): every .deb must be the same, byte for byte;
#   - cross for ppc64, whose packages must carry the same dependency fields
#     as the native ones.
# lintian must print no tag at all on either .changes (source and binaries),
# but for the placeholder maintainer's address. The packages hold no
# RUNPATH, the packaged libTqLib exports no test hook, and the build
# configured for /usr refuses to be installed under another prefix. The
# stand-in host library is refused beside another provider of the host
# library; then all are installed, the tool (with its manual page and
# completion) and the example run against them, and they are purged again,
# so that the machine is left as it was.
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
  # tqindex.pc names the host library as private: the loader brings it along.
  if readelf --dynamic "$work/$label-pc/tqindex-example" | grep -F '[libTqLib.so'; then
    fail "the example built through pkg-config links libTqLib itself (above)"
  fi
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
# Fresh clones of the committed tree, in folders of different names and
# depths, so that nothing of the working tree or its path can reach them.
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "package leg: note: uncommitted changes are not part of the packages built here"
clone() {
  mkdir -p "$(dirname "$1")"
  git clone --quiet --no-hardlinks "$source_dir" "$1"
}
first=$work/deb/first/tqindex
second=$work/deb/second/elsewhere/tq
cross=$work/deb/cross/tqindex
binnmu=$work/deb/binnmu/tqindex
clone "$first"
clone "$second"
clone "$cross"
clone "$binnmu"
version=$(cd "$first" && dpkg-parsechangelog -S Version)
native_arch=$(dpkg --print-architecture)
jobs=parallel=${TQINDEX_PACKAGE_JOBS:-8}

# dpkg_buildpackage FOLDER LOG OPTIONS...: builds, showing the log on failure.
dpkg_buildpackage() {
  local folder=$1 log=$2
  shift 2
  echo "--- dpkg-buildpackage $* (DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS) in $folder"
  if ! (cd "$folder" && dpkg-buildpackage -us -uc "$@") >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "dpkg-buildpackage $* failed in $folder (log above)"
  fi
}
DEB_BUILD_OPTIONS="$jobs" dpkg_buildpackage "$first" "$work/first.log"
DEB_BUILD_OPTIONS="nocheck $jobs" dpkg_buildpackage "$second" "$work/second.log" -b -Pnocheck
DEB_BUILD_OPTIONS="nocheck $jobs" dpkg_buildpackage "$cross" "$work/cross.log" -b -a ppc64 -Pnocheck

# A binNMU, as a buildd makes it: an entry of the builder's own on top of
# ours, an architecture-dependent build only. Any added entry must build.
(cd "$binnmu" && DEBFULLNAME="TqIndex CI" DEBEMAIL=ci@tqindex.invalid \
  dch --bin-nmu --force-distribution --distribution unstable "Rebuild in the package leg." </dev/null)
binnmu_version=$(cd "$binnmu" && dpkg-parsechangelog -S Version)
[ "$binnmu_version" = "$version+b1" ] || fail "dch --bin-nmu made version $binnmu_version"
DEB_BUILD_OPTIONS="nocheck $jobs" dpkg_buildpackage "$binnmu" "$work/binnmu.log" -B -Pnocheck

native_changes=$(dirname "$first")/tqindex_${version}_$native_arch.changes
cross_changes=$(dirname "$cross")/tqindex_${version}_ppc64.changes
debs=("$(dirname "$first")"/*_"$native_arch".deb)
cross_debs=("$(dirname "$cross")"/*_ppc64.deb)
[ ${#debs[@]} -eq 8 ] && [ ${#cross_debs[@]} -eq 8 ] ||
  fail "expected 8 packages of each architecture, got ${#debs[@]} and ${#cross_debs[@]}"
for file in "${native_changes%.changes}.buildinfo" "$(dirname "$first")/tqindex_$version.dsc" \
            "$native_changes" "$cross_changes"; do
  [ -f "$file" ] || fail "dpkg-buildpackage wrote no $(basename "$file")"
done
packages=()
for deb in "${debs[@]}"; do
  packages+=("$(dpkg-deb --field "$deb" Package)")
done

echo "--- the binNMU's packages"
for deb in "${debs[@]}"; do
  package=$(dpkg-deb --field "$deb" Package)
  binnmu_deb=$(dirname "$binnmu")/${package}_${binnmu_version}_$native_arch.deb
  [ -f "$binnmu_deb" ] || fail "the binNMU built no package $package $binnmu_version"
  echo "$(basename "$binnmu_deb"): $(dpkg-deb --field "$binnmu_deb" Version) $(dpkg-deb --field "$binnmu_deb" Depends)"
done
# Its entry is the package's own, beside ours.
dpkg-deb --fsys-tarfile "$(dirname "$binnmu")/libtqindex1_${binnmu_version}_$native_arch.deb" |
  tar -t | grep -E "/changelog(\.Debian)?\.$native_arch\.gz$" ||
  fail "the binNMU's libtqindex1 holds no changelog of its own entry"

echo "--- the two native builds give the same packages"
differ=()
for deb in "${debs[@]}"; do
  other=$(dirname "$second")/$(basename "$deb")
  if cmp "$deb" "$other"; then
    echo "identical: $(basename "$deb") $(sha256sum <"$deb" | cut -c1-16)"
  else
    differ+=("$(basename "$deb")")
    if command -v diffoscope >/dev/null; then
      diffoscope --text - --exclude-directory-metadata=recursive "$deb" "$other" | head -n 100 || true
    fi
  fi
done
[ ${#differ[@]} -eq 0 ] || fail "built in two folders, these packages differ: ${differ[*]}"

echo "--- dependency fields, native ($native_arch) and ppc64"
relation_fields=(Depends Pre-Depends Recommends Breaks Provides Conflicts Replaces)
# fields DEB: the relation fields of a package, one "Field: value" a line.
fields() {
  local field value
  for field in "${relation_fields[@]}"; do
    value=$(dpkg-deb --field "$1" "$field")
    [ -z "$value" ] || echo "$field: $value"
  done
}
for deb in "${debs[@]}"; do
  package=$(dpkg-deb --field "$deb" Package)
  cross_deb=$(dirname "$cross")/${package}_${version}_ppc64.deb
  [ -f "$cross_deb" ] || fail "the ppc64 build has no package $package"
  echo "$package:"
  fields "$deb" | sed 's/^/  /'
  if ! diff -u --label "$package ($native_arch)" --label "$package (ppc64)" \
      <(fields "$deb") <(fields "$cross_deb"); then
    fail "the ppc64 package $package has other dependency fields than the native one"
  fi
done

echo "--- lintian -I -E --pedantic --display-experimental"
# The placeholder maintainer's address is not a real one, which lintian
# rightly reports; with a real one in debian/control nothing is allowed.
allowed=()
if grep -q -x 'Maintainer: .*<tqindex@localhost>' "$first/debian/control"; then
  allowed=(bogus-mail-host bogus-mail-host-in-debian-changelog)
fi
for changes in "$native_changes" "$cross_changes"; do
  if ! lintian -I -E --pedantic --display-experimental --tag-display-limit 0 --fail-on none \
      "$changes" >"$work/lintian.txt" 2>"$work/lintian.err"; then
    cat "$work/lintian.err" >&2
    fail "lintian could not run on $(basename "$changes")"
  fi
  echo "$(basename "$changes"): $(grep -c '^[A-Z]: ' "$work/lintian.txt" || true) tags"
  cat "$work/lintian.txt"
  # "X: package[ type]: tag detail...": the tag follows the first ": " after
  # the package.
  refused=$(awk -v allowed="${allowed[*]}" '
    BEGIN { split(allowed, list, " "); for (i in list) ok[list[i]] = 1 }
    /^[A-Z]: / { line = $0; sub(/^[A-Z]: [^:]*: /, "", line); split(line, words, " ") }
    /^[A-Z]: / && !(words[1] in ok)
  ' "$work/lintian.txt")
  [ -z "$refused" ] || fail "lintian reports tags beyond ${allowed[*]:-none}:
$refused"
done

echo "--- no RUNPATH or RPATH, no executable stack, no test hook exported"
for deb in "${debs[@]}" "${cross_debs[@]}"; do
  contents="$work/contents/$(basename "$deb")"
  mkdir -p "$contents"
  dpkg-deb --extract "$deb" "$contents"
  while IFS= read -r -d '' file; do
    readelf --file-header "$file" >/dev/null 2>&1 || continue
    if [ -n "$(dynamic_tag "$file" RPATH)$(dynamic_tag "$file" RUNPATH)" ]; then
      fail "$(basename "$deb"): ${file#"$contents"} has a library search path"
    fi
    # dpkg-buildflags gives the hardening flags, and not -z noexecstack,
    # which the powerpc64 linker does not imply.
    case "$file" in
      */usr/lib/debug/*) ;;
      *) readelf --program-headers --wide "$file" | grep -q -E 'GNU_STACK .* RW  ' ||
           fail "$(basename "$deb"): ${file#"$contents"} has no non-executable stack" ;;
    esac
    case "$file" in
      */libTqLib.so.*)
        if readelf --dyn-syms --wide "$file" | grep -v ' UND ' | grep -E 'TqLibSetLogSink|TqLibTakeStderrAsLoaded'; then
          fail "$(basename "$deb"): ${file#"$contents"} exports a test hook (above)"
        fi ;;
    esac
  done < <(find "$contents" -type f -print0)
done
echo "none"

echo "--- a build configured for /usr is not installed elsewhere"
if cmake --install "$first/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" --prefix "$work/elsewhere" \
    >"$work/install.txt" 2>&1; then
  fail "the build configured for /usr was installed under $work/elsewhere"
fi
grep -F 'configured for /usr' "$work/install.txt" || { cat "$work/install.txt" >&2; fail "no reason given"; }
[ -z "$(find "$work/elsewhere" -type f 2>/dev/null)" ] || fail "the refused install left files behind"

# The leg purges what it installed; it must not take away a copy that was
# there before it.
platform_packages=(libtqlib1 libtqlib-dev)
# dpkg-query fails for the names it does not know, so its status is no answer.
present=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" "${platform_packages[@]}" 2>/dev/null || true)
if grep -q ' installed$' <<<"$present"; then
  fail "${packages[*]} or ${platform_packages[*]} already installed here; remove them first"
fi
installed_packages=("${packages[@]}" "${platform_packages[@]}")

echo "--- autopkgtest (null virtualisation server) on the built packages"
# The null server tests this machine itself: it installs the packages that
# the tests depend on, which are purged again right after.
if ! autopkgtest --output-dir "$work/autopkgtest" "$(dirname "$first")/tqindex_$version.dsc" \
    "${debs[@]}" -- null >"$work/autopkgtest.log" 2>&1; then
  tail -n 60 "$work/autopkgtest.log" >&2
  fail "autopkgtest failed (log above)"
fi
cat "$work/autopkgtest/summary"
"${as_root[@]}" dpkg --purge "${packages[@]}" >/dev/null

echo "--- dpkg -i of every package"
"${as_root[@]}" dpkg -i "${debs[@]}" >"$work/dpkg.txt" || { cat "$work/dpkg.txt" >&2; fail "dpkg -i failed"; }
grep '^Setting up' "$work/dpkg.txt"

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

echo "--- a fake platform host library takes the stand-in's place"
# Made here as the platform would package its own libTqLib (README.Debian):
# other names, a version of its own, the virtual packages at the interface
# level, its headers in /usr/include/tqlib, no tqlib.pc and no CMake files.
# Its files are the stand-in's, which keep that interface.
standin_deb=$(ls "$(dirname "$first")"/libtqlib-standin1_*"_$native_arch.deb")
standin_dev_deb=$(ls "$(dirname "$first")"/libtqlib-standin-dev_*"_$native_arch.deb")
interface=$(dpkg-deb --field "$standin_deb" Provides | sed -n 's/^tqlib-host1 (= \(.*\))$/\1/p')
[ -n "$interface" ] || fail "libtqlib-standin1 provides no versioned tqlib-host1"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
platform_version=7.3-1
# fake_package NAME FIELDS...: a package root for NAME with a control file.
fake_package() {
  local name=$1 root=$work/platform/$1
  shift
  mkdir -p "$root/DEBIAN"
  printf '%s\n' "Package: $name" "Version: $platform_version" "Architecture: $native_arch" \
    "Multi-Arch: same" "Maintainer: TqIndex CI <ci@tqindex.invalid>" "$@" \
    "Description: the platform's host library, as the package leg fakes it" >"$root/DEBIAN/control"
}
fake_package libtqlib1 "Provides: tqlib-host1 (= $interface)" \
  "Conflicts: libtqlib-standin1-dbgsym, libtqlib-standin1" \
  "Replaces: libtqlib-standin1-dbgsym, libtqlib-standin1"
fake_package libtqlib-dev "Depends: libtqlib1 (= $platform_version)" \
  "Provides: tqlib-host-dev (= $interface)" "Conflicts: libtqlib-standin-dev" \
  "Replaces: libtqlib-standin-dev"
standin_contents=$work/contents/$(basename "$standin_deb")
standin_dev_contents=$work/contents/$(basename "$standin_dev_deb")
mkdir -p "$work/platform/libtqlib1/usr/lib/$multiarch" "$work/platform/libtqlib-dev/usr/lib/$multiarch"
cp -a "$standin_contents/usr/lib/$multiarch"/libTqLib.so.* "$work/platform/libtqlib1/usr/lib/$multiarch/"
cp -a "$standin_dev_contents/usr/include" "$work/platform/libtqlib-dev/usr/"
cp -a "$standin_dev_contents/usr/lib/$multiarch/libTqLib.so" "$work/platform/libtqlib-dev/usr/lib/$multiarch/"
platform_debs=()
for name in "${platform_packages[@]}"; do
  dpkg-deb --root-owner-group --build "$work/platform/$name" "$work/${name}_fake.deb" >/dev/null
  platform_debs+=("$work/${name}_fake.deb")
done

# expect_host OWNER: the installed libTqLib and the packages around it are
# the ones that OWNER's swap leaves, and the tool and the consumers work.
expect_host() {
  local owner=$1 label=$2 status
  status=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" "${platform_packages[@]}" 2>/dev/null || true)
  grep ' installed$' <<<"$status" | cut -d' ' -f1 | paste -s -d' '
  [ "$(dpkg -S "/usr/lib/$multiarch/libTqLib.so.1" | cut -d: -f1)" = "$owner" ] ||
    fail "libTqLib.so.1 does not belong to $owner after the swap"
  for package in libtqindex1 libtqindex-dev tqindex; do
    grep -q -x "$package install ok installed" <<<"$status" || fail "$package is no longer installed"
  done
  tqindex demo >/dev/null
  echo "tqindex demo against $owner: ok"
  build_and_run "$label"
}

echo "--- dpkg -i of the platform's packages over the stand-in"
# The development package first: dpkg removes the stand-in only once nothing
# installed needs it, and the stand-in's development package does.
"${as_root[@]}" dpkg -i "$work/libtqlib-dev_fake.deb" "$work/libtqlib1_fake.deb" >"$work/dpkg.txt" 2>&1 ||
  { cat "$work/dpkg.txt" >&2; fail "dpkg -i of the platform's packages failed"; }
grep -E 'in favour of|^Removing|^Setting up' "$work/dpkg.txt"
if pkg-config --exists tqlib; then
  fail "a tqlib.pc is still installed beside the platform's packages"
fi
echo "pkg-config --cflags --libs tqindex without tqlib.pc: $(pkg-config --cflags --libs tqindex)"
expect_host libtqlib1 platform-dpkg

echo "--- the stand-in is refused beside the platform's library"
if "${as_root[@]}" dpkg -i "$standin_deb" >"$work/dpkg.txt" 2>&1; then
  fail "libtqlib-standin1 was installed beside the platform's libtqlib1"
fi
grep -F 'conflicting packages' "$work/dpkg.txt"

echo "--- apt: back to the stand-in, then the platform's packages over it"
apt_install() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "$@" >"$work/apt.txt" 2>&1 || { cat "$work/apt.txt" >&2; fail "apt-get install $* failed"; }
  sed -n '/^The following packages will be REMOVED/,/^[0-9]* upgraded/p' "$work/apt.txt"
}
apt_install "$standin_deb" "$standin_dev_deb"
expect_host libtqlib-standin1 standin-apt
apt_install "${platform_debs[@]}"
expect_host libtqlib1 platform-apt

"${as_root[@]}" dpkg --purge "${installed_packages[@]}" >/dev/null 2>&1
installed_packages=()

echo "=== RPM packages"
# rpmbuild puts the build file into the source package under its own name,
# and rpmlint finds it there, and judges it, by RPM's suffix for such files.
build_source=packaging/rpm/tqindex.rpm.in
build_file=$work/tqindex.spec
cp "$first/$build_source" "$build_file"
build_value() { sed -n "s/^$1[[:space:]]*//p" "$build_file"; }
[ "$(build_value Version:)" = "$version" ] ||
  fail "$build_source has Version $(build_value Version:), debian/changelog $version"
cmake_interface=$(sed -n 's/^TQLIB_HOST_INTERFACE:INTERNAL=//p' "$first"/obj-*/CMakeCache.txt)
[ "$(build_value '%global tqlib_interface')" = "$cmake_interface" ] ||
  fail "$build_source has the host interface level $(build_value '%global tqlib_interface'), the build $cmake_interface"
rpm_top=$work/rpm
mkdir -p "$rpm_top/SOURCES"
git -C "$first" archive --format=tar.gz --prefix="tqindex-$version/" \
  -o "$rpm_top/SOURCES/tqindex-$version.tar.gz" HEAD
echo "--- rpmbuild -ba, with the tests (%check)"
# --nodeps: the build dependencies are Debian's packages here, which rpm's
# own database does not know.
if ! rpmbuild --nodeps --define "_topdir $rpm_top" --define "_smp_mflags -j${TQINDEX_PACKAGE_JOBS:-8}" \
    -ba "$build_file" >"$work/rpmbuild.log" 2>&1; then
  tail -n 60 "$work/rpmbuild.log" >&2
  fail "rpmbuild failed (log above)"
fi
grep -E '^[0-9]+% tests passed' "$work/rpmbuild.log" || fail "rpmbuild's %check ran no tests"
rpms=("$rpm_top"/RPMS/*/*.rpm)
for rpm_file in "${rpms[@]}"; do
  echo "$(basename "$rpm_file"):"
  # Less the package's own names and rpm's internal features; grep finds
  # nothing in some.
  { rpm -qp --provides "$rpm_file" | grep -v -e '^tqindex' -e '^tqlib-standin' || true; } |
    sed 's/^/  provides /'
  { rpm -qp --requires "$rpm_file" | grep -v -e '^rpmlib(' -e '^/' || true; } | sed 's/^/  requires /'
done

echo "--- rpmlint"
# The tags that stay are those the build file explains ("#   rpmlint: <tag>:"),
# compared without the "%" that some tag names hold; each of them must
# still show, so that no reason outlives its tag.
mapfile -t explained < <(sed -n 's/^#   rpmlint: \([^:]*\):.*/\1/p' "$build_file")
rpmlint "${rpms[@]}" "$rpm_top"/SRPMS/*.rpm "$build_file" >"$work/rpmlint.txt" 2>&1 || true
cat "$work/rpmlint.txt"
reported=$(sed -n 's/^.* [EW]: \([^ ]*\).*/\1/p' "$work/rpmlint.txt" | tr -d '%' | sort -u)
unexplained=$(comm -23 <(echo "$reported") <(printf '%s\n' "${explained[@]}" | sort -u))
[ -z "$unexplained" ] || fail "rpmlint reports tags that the build file does not explain: $unexplained"
stale=$(comm -13 <(echo "$reported") <(printf '%s\n' "${explained[@]}" | sort -u))
[ -z "$stale" ] || fail "the build file explains rpmlint tags that no longer show: $stale"

echo "--- the RPM and Debian packages hold the same installed files"
# The files that the build installs, with the library folder written one
# way; each package's documentation is its own and left out, and so are
# rpm's links by build ID (Debian's are in the -dbgsym packages).
deb_files() {
  dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | sed -e 's|^\./|/|' -e 's| ->.*||' \
    -e "s|^/usr/lib/$multiarch/|<libdir>/|" | grep -v -e '^/usr/share/doc/' -e '^/usr/share/lintian/' | sort
}
rpm_libdir=$(rpm --eval '%{_libdir}')
rpm_files() {
  rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "$1" | awk '$1 !~ /^d/ { print $2 }' |
    sed -e "s|^$rpm_libdir/|<libdir>/|" |
    grep -v -e '^/usr/share/doc/' -e '^/usr/share/licenses/' -e '^/usr/lib/\.build-id/' | sort
}
package_pairs=(libtqindex1:tqindex-libs libtqindex-dev:tqindex-devel tqindex:tqindex
               libtqlib-standin1:tqlib-standin libtqlib-standin-dev:tqlib-standin-devel)
rpm_arch=$(rpm --eval '%{_arch}')
[ ${#rpms[@]} -eq ${#package_pairs[@]} ] ||
  fail "expected ${#package_pairs[@]} RPM packages, got ${#rpms[@]}"
for pair in "${package_pairs[@]}"; do
  deb_package=${pair%%:*} rpm_package=${pair#*:}
  deb_file=$(dirname "$first")/${deb_package}_${version}_$native_arch.deb
  rpm_file=$rpm_top/RPMS/$rpm_arch/$rpm_package-$version-1.$rpm_arch.rpm
  [ -f "$rpm_file" ] || fail "rpmbuild made no $(basename "$rpm_file")"
  if ! diff -u --label "$deb_package" --label "$rpm_package" <(deb_files "$deb_file") <(rpm_files "$rpm_file") \
      >"$work/files.diff"; then
    cat "$work/files.diff"
    fail "$rpm_package and $deb_package hold other files (above)"
  fi
  echo "$deb_package = $rpm_package: $(deb_files "$deb_file" | paste -s -d' ')"
done
echo "package leg: passed"
