#!/usr/bin/env bash
# Builds the Debian packages of a CMake build tree with dpkg's own tools:
#
#   packaging/debian/build-packages.sh BUILD_DIR
#
# BUILD_DIR is configured with -DCMAKE_INSTALL_PREFIX=/usr and
# -DCMAKE_BUILD_TYPE=RelWithDebInfo; the script builds it, installs each
# component into a package folder under BUILD_DIR/debian/, and writes the
# packages to BUILD_DIR/packages/: libtqindex1, libtqindex-dev, tqindex (when
# the tool is built), libtqlib1 and libtqlib-dev (the stand-in host library,
# when it is built), and a -dbgsym package for each one that holds programs
# or libraries. It fails when a library's symbols differ from the committed
# symbols files (packaging/debian/*.symbols).
set -euo pipefail

die() {
  echo "build-packages.sh: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: $0 BUILD_DIR"
build_dir=$(cd "$1" && pwd -P)
[ -f "$build_dir/debian/settings.sh" ] || die "$build_dir is no configured TqIndex build"
# shellcheck source=/dev/null
source "$build_dir/debian/settings.sh"

[ "$TQINDEX_INSTALL_PREFIX" = /usr ] ||
  die "packages install to /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr (not $TQINDEX_INSTALL_PREFIX)"
[ "$TQINDEX_BUILD_TYPE" = RelWithDebInfo ] ||
  die "packages need optimised code with debug information: configure with -DCMAKE_BUILD_TYPE=RelWithDebInfo"
# One package name cannot stand for two incompatible builds of one SONAME,
# and the distribution's C++ libraries use the C++11 string ABI.
[ "$TQINDEX_CXX11_ABI" = 1 ] || die "packages are built for the C++11 string ABI only (TQINDEX_CXX11_ABI=ON)"

source_dir=$TQINDEX_SOURCE_DIR
recipe=$source_dir/packaging/debian
work=$build_dir/debian
out=$build_dir/packages
major=${TQINDEX_VERSION%%.*}
version="$TQINDEX_VERSION-$TQINDEX_DEB_REVISION"
if [ -n "$TQINDEX_DEB_ARCH" ]; then
  arch=$TQINDEX_DEB_ARCH
  cross=true
else
  arch=$(dpkg --print-architecture)
  cross=false
fi
export DEB_HOST_ARCH=$arch

# changelog_from_markdown CHANGELOG.md: the Debian changelog, one entry per
# "## <version> - <YYYY-MM-DD>" section, each "- " item (with its indented
# continuation lines) as a "  * " item wrapped to 80 columns. Anything else
# inside a section is an error, so no line of the file is lost unseen; so are
# sections whose dates do not fall, newest first.
changelog_from_markdown() {
  awk -v maintainer="$TQINDEX_DEB_MAINTAINER" -v revision="$TQINDEX_DEB_REVISION" '
    function fail(message) {
      printf "CHANGELOG.md:%d: %s\n", NR, message > "/dev/stderr"
      failed = 1
      exit 1
    }
    function flush_item(    words, count, i, line) {
      if (item == "") return
      count = split(item, words, " ")
      line = "  *"
      for (i = 1; i <= count; i++) {
        if (length(line) + 1 + length(words[i]) > 80 && line != "  *" && line != "   ") {
          print line
          line = "   "
        }
        line = line " " words[i]
      }
      print line
      item = ""
    }
    function close_entry() {
      if (!in_entry) return
      flush_item()
      if (!items) fail("the section of " entry_version " has no items")
      print ""
      print " -- " maintainer "  " entry_date
      print ""
    }
    /^## / {
      close_entry()
      if ($0 !~ /^## [0-9]+\.[0-9]+\.[0-9]+ - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)
        fail("expected \"## <version> - <YYYY-MM-DD>\"")
      if (entry_day != "" && $4 >= entry_day) fail("dates must fall from one section to the next")
      entry_version = $2
      entry_day = $4
      command = "date -u -R -d " $4
      if ((command | getline entry_date) <= 0) fail("cannot read the date " $4)
      close(command)
      in_entry = 1
      items = 0
      printf "tqindex (%s-%s) unstable; urgency=medium\n\n", entry_version, revision
      next
    }
    !in_entry { next }
    /^[ \t]*$/ { flush_item(); next }
    /^- / { flush_item(); item = substr($0, 3); items++; next }
    /^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
    { fail("expected a \"- \" item or its indented continuation") }
    END {
      if (failed) exit 1
      if (!in_entry) fail("no \"## <version> - <YYYY-MM-DD>\" section")
      close_entry()
    }
  ' "$1"
}

# Each package: NAME COMPONENT. Libraries come before what links them, since
# dpkg-shlibdeps reads their symbols files.
packages=()
[ "$TQINDEX_HOST_STANDIN" = 1 ] && packages+=("libtqlib1 host-runtime")
packages+=("libtqindex$major runtime")
[ "$TQINDEX_HOST_STANDIN" = 1 ] && packages+=("libtqlib-dev host-dev")
packages+=("libtqindex-dev dev")
[ "$TQINDEX_TOOL" = 1 ] && packages+=("tqindex tools")

cmake --build "$build_dir"

rm -rf "$out" "$work"/*/ "$work"/*.substvars "$work/files"
mkdir -p "$out"
changelog_from_markdown "$source_dir/CHANGELOG.md" >"$work/changelog"
top_version=$(sed -n '1s/^tqindex (\(.*\)) .*/\1/p' "$work/changelog")
[ "$top_version" = "$version" ] ||
  die "the newest entry of CHANGELOG.md is $top_version, the packages are $version: add its entry"
# Every file in the packages gets the date of the newest entry, so that
# building the same sources again gives the same packages.
SOURCE_DATE_EPOCH=$(date -u -d "$(sed -n '0,/^ -- /s/^ -- .*  //p' "$work/changelog")" +%s)
export SOURCE_DATE_EPOCH

# With a real host library, packages that link it depend on the virtual
# package that the platform's host library package provides.
if [ "$TQINDEX_HOST_STANDIN" = 1 ]; then
  rm -f "$work/shlibs.local"
else
  echo "libTqLib 1 tqlib-host1" >"$work/shlibs.local"
fi

is_elf() {
  [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]
}

# split_debug_info STAGE FILE: moves FILE's debug information into the
# -dbgsym folder under its build ID, strips FILE (leaving no .comment or
# .note section) and links it to the debug file; prints the build ID.
split_debug_info() {
  local stage=$1 file=$2 build_id debug_file sections
  build_id=$("$TQINDEX_READELF" --notes "$file" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
  [ -n "$build_id" ] || die "$file has no build ID"
  sections=$("$TQINDEX_READELF" --section-headers "$file")
  grep -q '\.debug_info' <<<"$sections" || die "$file has no debug information"
  debug_file="$stage-dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
  mkdir -p "$(dirname "$debug_file")"
  "$TQINDEX_OBJCOPY" --only-keep-debug --compress-debug-sections "$file" "$debug_file"
  case "$(basename "$file")" in
    *.so | *.so.*)
      "$TQINDEX_STRIP" --remove-section=.comment --remove-section=.note --strip-unneeded "$file" ;;
    *)
      "$TQINDEX_STRIP" --remove-section=.comment --remove-section=.note "$file" ;;
  esac
  "$TQINDEX_OBJCOPY" --add-gnu-debuglink="$debug_file" "$file"
  echo "$build_id"
}

# Owner and group come from dpkg-deb; modes are the distribution's: folders
# and programs 0755, everything else (shared libraries too) 0644.
normalise_modes() {
  local stage=$1
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  if [ -d "$stage/usr/bin" ]; then
    find "$stage/usr/bin" -type f -exec chmod 0755 {} +
  fi
}

write_md5sums() {
  local stage=$1
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' |
    LC_ALL=C sort -z | xargs -0r md5sum) >"$stage/DEBIAN/md5sums"
  chmod 0644 "$stage/DEBIAN/md5sums"
}

control_field() {
  local package=$1 field=$2
  awk -v package="$package" -v field="$field" '
    /^Package: / { current = $2 }
    current == package && index($0, field ": ") == 1 { print substr($0, length(field) + 3) }
  ' "$work/control"
}

# gencontrol STAGE OPTIONS...: writes STAGE/DEBIAN/control.
gencontrol() {
  local stage=$1
  shift
  (cd "$build_dir" &&
    dpkg-gencontrol -f"$work/files" -c"$work/control" -l"$work/changelog" -P"$stage" "$@")
  chmod 0644 "$stage/DEBIAN/control"
}

build_deb() {
  local stage=$1 name=$2
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/${name}_${version}_${arch}.deb" >/dev/null
  echo "built $out/${name}_${version}_${arch}.deb"
}

for entry in "${packages[@]}"; do
  read -r package component <<<"$entry"
  stage=$work/$package
  DESTDIR=$stage cmake --install "$build_dir" --component "$component" >/dev/null
  [ -d "$stage/usr" ] || die "component $component installs nothing"

  doc=$stage/usr/share/doc/$package
  mkdir -p "$doc" "$stage/DEBIAN"
  cp "$recipe/copyright" "$doc/copyright"
  gzip -9nc "$work/changelog" >"$doc/changelog.Debian.gz"
  if [ -d "$stage/usr/share/man" ]; then
    find "$stage/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  fi
  normalise_modes "$stage"

  elf_files=()
  while IFS= read -r -d '' file; do
    is_elf "$file" && elf_files+=("$file")
  done < <(find "$stage" -type f -print0 | LC_ALL=C sort -z)
  build_ids=()
  for file in "${elf_files[@]}"; do
    build_ids+=("$(split_debug_info "$stage" "$file")")
  done

  # A shared library: the loader's cache is refreshed by dpkg's trigger, its
  # dependents get their dependency from the symbols file, which must list
  # exactly what the committed one does, and from the shlibs file.
  libraries=$(find "$stage/usr/lib" -maxdepth 2 -name '*.so.*' -type f 2>/dev/null || true)
  if [ -n "$libraries" ]; then
    echo "activate-noawait ldconfig" >"$stage/DEBIAN/triggers"
    chmod 0644 "$stage/DEBIAN/triggers"
    case "$package" in
      libtqlib1) echo "libTqLib 1 tqlib-host1" ;;
      *) echo "libTqIndex $major $package (>= $TQINDEX_VERSION)" ;;
    esac >"$stage/DEBIAN/shlibs"
    chmod 0644 "$stage/DEBIAN/shlibs"
    (cd "$build_dir" && dpkg-gensymbols -p"$package" -P"$stage" -v"$version" -a"$arch" \
      -I"$recipe/$package.symbols" -c4) ||
      die "the symbols of $package differ from $recipe/$package.symbols (above); after a deliberate change run tests/abi/update-baselines.sh"
    chmod 0644 "$stage/DEBIAN/symbols"
  fi

  substvars=$work/$package.substvars
  : >"$substvars"
  if [ ${#elf_files[@]} -gt 0 ]; then
    if $cross; then
      # dpkg knows only this machine's libraries, not the target's.
      depends="libc6, libgcc-s1, libstdc++6"
      [ "$package" != libtqlib1 ] && depends+=", tqlib-host1"
      [ "$package" = tqindex ] && depends+=", libtqindex$major (>= $TQINDEX_VERSION)"
      echo "shlibs:Depends=$depends" >"$substvars"
    else
      search=()
      for built in "$work"/libtq*/; do
        [ -f "$built/DEBIAN/symbols" ] && search+=("-S${built%/}")
      done
      [ -n "$TQINDEX_HOST_LIBRARY" ] && search+=("-l$(dirname "$TQINDEX_HOST_LIBRARY")")
      (cd "$build_dir" && dpkg-shlibdeps -T"$substvars" "${search[@]}" "${elf_files[@]}")
    fi
  fi

  write_md5sums "$stage"
  gencontrol "$stage" -p"$package" -T"$substvars"
  build_deb "$stage" "$package"

  if [ ${#build_ids[@]} -gt 0 ]; then
    debug_stage=$stage-dbgsym
    mkdir -p "$debug_stage/usr/share/doc" "$debug_stage/DEBIAN"
    ln -s "$package" "$debug_stage/usr/share/doc/$package-dbgsym"
    normalise_modes "$debug_stage"
    write_md5sums "$debug_stage"
    multiarch=()
    if [ "$(control_field "$package" Multi-Arch)" = same ]; then
      multiarch=(-DMulti-Arch=same)
    else
      multiarch=(-UMulti-Arch)
    fi
    gencontrol "$debug_stage" -p"$package" -T"$substvars" \
      -DPackage="$package-dbgsym" -DSection=debug -DPriority=optional \
      -DDepends="$package (= $version)" -DAuto-Built-Package=debug-symbols \
      -DBuild-Ids="${build_ids[*]}" -DDescription="debug symbols for $package" \
      "${multiarch[@]}" -UPre-Depends -URecommends -USuggests -UEnhances \
      -UProvides -UConflicts -UBreaks -UReplaces
    build_deb "$debug_stage" "$package-dbgsym"
  fi
done
