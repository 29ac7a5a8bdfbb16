#!/usr/bin/env bash
# The layers of src/ and what each may include. A folder includes its own
# headers and those of the layers below it, never one above: the arrows of
# docs/architecture.md. A new arrow fails this check, naming the file and the
# line; to add one, change the rule here and the picture there together.
#
#   tests/layers/check_includes.sh [SRC]
set -euo pipefail
src=${1:-"$(dirname "$0")/../../src"}

# folder: the folders it may include besides itself
declare -A allowed=(
  [core]=""
  [model]="core"
  [exec]=""
  [io]="model core"
  [formats]="io model core exec"
  [scan]="model core exec"
  [output]="io model core"
  [plot]="output model core"
  [run]="scan formats output io model core exec"
  [cli]="run plot scan formats output io model core exec"
)

status=0
for folder in "$src"/*/; do
  layer=$(basename "$folder")
  if [[ ! -v allowed[$layer] ]]; then
    echo "src/$layer: a folder that is not a layer; add it to $(basename "$0") and docs/architecture.md"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")
    [ "$target" = "$layer" ] && continue
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "${file#"$src"/}:$line: $layer includes $target (${text}); $layer may include: ${allowed[$layer]:-nothing}"
      status=1
    fi
  done < <(grep -rnE '^#include "[^/"]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
if [ "$status" -eq 0 ]; then
  echo "every include of src/ follows the layers"
fi
exit "$status"
