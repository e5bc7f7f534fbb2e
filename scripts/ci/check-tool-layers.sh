#!/usr/bin/env bash
# The tool's folders are layers: a file includes headers of its own layer or
# of the layers below it, the library's public headers, and of the library's
# internals only the headers of the TqIndexInternal target. Prints every
# include that breaks this and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../.."

layers=(output files input check commands)
internal='index_metadata/RecordFormat.h pruning/PruningReading.h port/Port.h common/ByteMasks.h shared/PathWalk.h'

rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

failures=0
while IFS= read -r file; do
  dir=${file#tools/}
  dir=${dir%%/*}
  own=$(rank "$dir")
  [ "$own" -ge 0 ] || own=${#layers[@]}  # main.cpp stands above every layer
  while IFS= read -r header; do
    case "$header" in
      */*)
        if [[ " $internal " == *" $header "* ]]; then continue; fi
        theirs=$(rank "${header%%/*}")
        if [ "$theirs" -ge 0 ] && [ "$theirs" -le "$own" ]; then continue; fi
        ;;
      *) continue ;;  # a public header, or one generated beside the tool
    esac
    echo "$file: includes \"$header\", which its layer may not use"
    failures=$((failures + 1))
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'tools/*.cpp' 'tools/*.h')

if [ "$failures" -gt 0 ]; then
  echo "check-tool-layers: $failures include(s) against the layers" >&2
  exit 1
fi
echo "tool layers: every include runs downwards"
