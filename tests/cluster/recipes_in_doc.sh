#!/usr/bin/env bash
# The recipe files run by the cluster tests stand in the document word for
# word: each FILE is the whole of one fenced code block of DOC, so what the
# tests run is what a reader copies.
#
# usage: recipes_in_doc.sh DOC FILE...
# Exit status 0 when every FILE is there, 1 otherwise.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 DOC FILE..." >&2; exit 2; }
doc=$1
shift
[ -r "$doc" ] || { echo "FAIL: cannot read $doc" >&2; exit 1; }
blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
# One file per fenced block, its lines without the fences.
awk -v dir="$blocks" '
  /^```/ { if (out) { close(out); out = "" } else out = sprintf("%s/%04d", dir, ++count); next }
  out { print > out }' "$doc"
status=0
for file in "$@"; do
  found=""
  for block in "$blocks"/*; do
    [ -f "$block" ] && cmp -s "$file" "$block" && { found=yes; break; }
  done
  if [ -n "$found" ]; then
    echo "ok: $(basename "$file") is in $(basename "$doc")"
  else
    echo "FAIL: $doc has no code block identical to $file" >&2
    status=1
  fi
done
exit "$status"
