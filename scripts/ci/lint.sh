#!/usr/bin/env bash
# Lint leg: fails when debian/changelog's newest entry is not CHANGELOG.md's
# newest version, on format drift in any C++ file (clang-format-14 with the
# repository's .clang-format), on a table of escaped characters that the
# Unicode data files no longer give, and on any clang-tidy-14 finding in
# src/ and tools/ (the checks of .clang-tidy), judged with the native
# build's compile commands.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Only the newest version: the package build itself never compares the two
# files, so that a binNMU's, an NMU's or a sponsor's entry builds.
markdown_version=$(sed -n 's/^## \([^ ]*\) - .*/\1/p' CHANGELOG.md | head -n 1)
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
echo "=== changelog: CHANGELOG.md $markdown_version, debian/changelog $debian_version ==="
if [ "$markdown_version" != "$debian_version" ]; then
  echo "debian/changelog's newest entry is not CHANGELOG.md's newest version:" \
       "run debian/changelog-from-markdown > debian/changelog" >&2
  exit 1
fi

mapfile -t cpp_files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
echo "=== format: ${#cpp_files[@]} files ==="
clang-format-14 --dry-run --Werror "${cpp_files[@]}"

bash scripts/ci/check-tool-layers.sh
bash scripts/make-escaped-code-points.sh --check

cmake --preset native >/dev/null
# The one header that a checkout's build makes rather than configures: the
# tool's version, which names the commit. clang-tidy compiles the sources
# that include it.
if cmake --build --preset native --target help | grep -q '^tqindex_version'; then
  cmake --build --preset native --target tqindex_version >/dev/null
fi
mapfile -t tidy_files < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'tools/*.cpp')
echo "=== clang-tidy: ${#tidy_files[@]} files ==="
# clang prints a count of the warnings that the checks suppressed for every
# file; only the findings are of interest.
printf '%s\0' "${tidy_files[@]}" |
  xargs -0 -n 4 -P 8 clang-tidy-14 -p build/native --quiet --warnings-as-errors='*' 2>&1 |
  sed '/^[0-9]* warnings\{0,1\} generated\.$/d'
echo "lint leg: passed"
