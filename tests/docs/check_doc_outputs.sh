#!/usr/bin/env bash
# Output shown in the documents is the programs' output: each block that
# follows a line
#
#   <!-- output of: COMMAND -->
#
# in README.md or docs/*.md (an indented block or a fenced one, after any
# blank lines) must be exactly what COMMAND prints when run with bash from the
# root of the sources, with hapdis and hapdis-scan the built programs. A
# document whose numbers went stale fails here, naming the command.
#
#   tests/docs/check_doc_outputs.sh HAPDIS HAPDIS_SCAN SOURCES
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 HAPDIS HAPDIS_SCAN SOURCES" >&2; exit 2; }
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(realpath "$1")" "$bin/hapdis"
ln -s "$(realpath "$2")" "$bin/hapdis-scan"
cd "$3"

status=0
checked=0
for doc in README.md docs/*.md; do
  # One record per marker: its line number, the command, the block below it.
  while IFS= read -r -d '' record; do
    line=${record%%$'\x1f'*}
    rest=${record#*$'\x1f'}
    command=${rest%%$'\x1f'*}
    shown=${rest#*$'\x1f'}
    actual=$(PATH="$bin:$PATH" bash -c "$command" 2>&1) || {
      echo "FAIL: $doc line $line: '$command' ended with status $?" >&2
      status=1
      continue
    }
    checked=$((checked + 1))
    if [ "$actual" != "$shown" ]; then
      echo "FAIL: $doc line $line: the block below does not show what '$command' prints:" >&2
      diff <(printf '%s\n' "$shown") <(printf '%s\n' "$actual") >&2 || true
      status=1
    fi
  done < <(awk '
    function flush() {
      if (marker) printf "%d\x1f%s\x1f%s%c", marker, command, block, 0
      marker = 0; block = ""; state = ""
    }
    match($0, /^<!-- output of: .* -->$/) {
      flush()
      marker = NR; command = substr($0, 17, length($0) - 20); state = "before"; next
    }
    state == "before" && /^$/ { next }
    state == "before" && /^```/ { state = "fenced"; next }
    state == "before" && /^    / { state = "indented" }
    state == "before" { flush(); next }
    state == "fenced" && /^```/ { flush(); next }
    state == "fenced" { block = block (block == "" ? "" : "\n") $0; next }
    state == "indented" && /^    / { block = block (block == "" ? "" : "\n") substr($0, 5); next }
    state == "indented" { flush() }
    END { flush() }' "$doc")
done
if [ "$status" -eq 0 ]; then
  echo "$checked blocks of output in the documents are what their commands print"
fi
exit "$status"
