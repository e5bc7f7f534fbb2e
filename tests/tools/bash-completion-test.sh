#!/usr/bin/env bash
# Completes a few command lines with the completion script $1 and compares
# the offers with what they should be.
set -euo pipefail
source "$1"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
touch catalog.idx copy.idx
mkdir prune

failures=0
# expect "WORDS..." "OFFERS": completes the last of WORDS.
expect() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tqindex || true
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$2" ]]; then
    echo "completing '$1': got '$got', wanted '$2'" >&2
    failures=$((failures + 1))
  fi
}

expect "tqindex " "check demo dump get help load prune-list put recover"
expect "tqindex re" "recover"
expect "tqindex --ver" "--verbose --version"
expect "tqindex -v du" "dump"
expect "tqindex dump --" "--help --json --quiet --raw --verbose --version --wide"
expect "tqindex dump c" "catalog.idx copy.idx"
expect "tqindex get catalog.idx " ""
expect "tqindex put catalog.idx key " ""
expect "tqindex put --wide " ""
expect "tqindex put --wide 0000002a c" "catalog.idx copy.idx"
expect "tqindex load copy.idx ca" "catalog.idx"
expect "tqindex load --format " "auto json plain"
expect "tqindex recover catalog.idx co" "copy.idx"
expect "tqindex prune-list " "prune"
expect "tqindex prune-list prune --app-type " "2 22 61 80"
expect "tqindex prune-list prune --app-type 61 --cache " "snap tape"
expect "tqindex help p" "prune-list put"

if ((failures > 0)); then
  exit 1
fi
echo "all completions as expected"
