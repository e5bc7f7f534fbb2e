#!/bin/sh
# Renders the manual page $3 with man ($1) and fails on any warning of the
# formatter, or when lexgrog ($2) finds no NAME section in it.
set -eu
man=$1
lexgrog=$2
page=$3
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 "$man" --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$page: the formatter warns:" >&2
  echo "$warnings" >&2
  exit 1
fi
"$lexgrog" "$page"
