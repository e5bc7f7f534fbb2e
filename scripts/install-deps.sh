#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the cross leg, the
# fuzzers, the tool (and the check of its manual page), the benchmarks and
# the package leg (Debian and RPM packages, autopkgtest, dch for a binNMU)
# need. Runs apt-get as root (through sudo when started by another user).
# Skips the install when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config file binutils strace
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev man-db groff-base unicode-data
  g++-powerpc64-linux-gnu qemu-user
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  clang-format-14 clang-tidy-14
  dpkg-dev debhelper lintian diffoscope-minimal abigail-tools
  autopkgtest devscripts libdistro-info-perl rpm rpmlint
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
