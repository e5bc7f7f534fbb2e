#!/usr/bin/env bash
# Completes a few command lines with the completion script $1 and compares
# the offers with what they should be; then asks the tool (the command in
# the other arguments: an emulator's words first in a cross build) for the
# options of each subcommand and checks that the script offers every one,
# and knows which take a value, so that the two cannot drift apart.
set -euo pipefail
source "$1"
tool=("${@:2}")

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
expect "tqindex --no-sync p" "prune-list put"
expect "tqindex --no-sync put --" "--duplicate --help --no-sync --quiet --verbose --version --wide"
expect "tqindex --format json l" "load"
expect "tqindex --format " "auto json plain"
expect "tqindex --format json load c" "catalog.idx copy.idx"
expect "tqindex --wide 0000002a put c" "catalog.idx copy.idx"
expect "tqindex --wide du" "dump"
expect "tqindex --max-problems " ""
expect "tqindex --j" "--json"
expect "tqindex recover --j" "--json"

# The options that `help` lists for a subcommand, one a line, each with "="
# after it when it takes a value: "--format=".
options_of() {
  "${tool[@]}" help "$@" | sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z-]*\)\( [^ ]\)\{0,1\}.*/\2\3/p' |
    sed 's/ .$/=/'
}
subcommands=$("${tool[@]}" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
[[ -n $subcommands ]] || {
  echo "no subcommands in the tool's help" >&2
  exit 1
}
for subcommand in $subcommands; do
  for option in $(options_of "$subcommand"); do
    name=${option%=}
    [[ $name == --help ]] && continue
    read -r -a COMP_WORDS <<<"tqindex $subcommand $name"
    COMP_CWORD=2
    COMPREPLY=()
    _tqindex || true
    if [[ " ${COMPREPLY[*]} " != *" $name "* ]]; then
      echo "$subcommand: the script does not offer $name" >&2
      failures=$((failures + 1))
    fi
    wanted=no
    [[ $option == *= ]] && wanted=yes
    got=no
    _tqindex_takes_value "$subcommand" "$name" "" && got=yes
    if [[ $got != "$wanted" ]]; then
      echo "$subcommand $name: takes a value: the tool says $wanted, the script $got" >&2
      failures=$((failures + 1))
    fi
  done
done
for option in $("${tool[@]}" --help | sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z-]*\).*/\2/p'); do
  read -r -a COMP_WORDS <<<"tqindex $option"
  COMP_CWORD=1
  COMPREPLY=()
  _tqindex || true
  if [[ " ${COMPREPLY[*]} " != *" $option "* ]]; then
    echo "the script does not offer $option before a subcommand" >&2
    failures=$((failures + 1))
  fi
done

if ((failures > 0)); then
  exit 1
fi
echo "all completions as expected"
