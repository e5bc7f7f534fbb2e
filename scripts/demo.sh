#!/usr/bin/env bash
# The main job: installs what the build needs, builds the tqindex tool (and
# the two libraries it links) in build/native, and runs `tqindex demo`.
# Set up and build quietly; their log is shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

step() {
  local what="$1"
  shift
  echo "== $what" >&2
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "== $what failed" >&2
    exit 1
  fi
}

step "installing the build's packages" scripts/install-deps.sh
step "configuring (preset native)" cmake --preset native
# As many jobs as CMAKE_BUILD_PARALLEL_LEVEL says when it is set, handed to
# the build tool in so many words; unset, the build tool takes every core.
jobs=()
if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then jobs=(--parallel "$CMAKE_BUILD_PARALLEL_LEVEL"); fi
step "building tqindex" cmake --build --preset native --target tqindex "${jobs[@]}"
echo "== tqindex demo" >&2
exec build/native/tools/tqindex "$@" demo  # "$@": -v for the library's log
