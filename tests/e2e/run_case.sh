#!/usr/bin/env bash
# Runs hapdis as one end-to-end case describes and compares its standard output,
# standard error and exit status with the expected ones.
#
#   run_case.sh HAPDIS CASE_FILE
#
# The case file NAME.case holds lines of the form
#   args: ARGUMENTS        arguments, paths relative to tests/data (default: none)
#   stdin: closed|empty|newline   (default: empty)
#   status: N              expected exit status (default: 0)
#   generate: COMMAND      a shell command run in a fresh temporary folder first;
#                          $TMPCASE names that folder in args
# NAME.stdout (required) and NAME.stderr (default: empty) stand beside it. The
# "Running on" line of standard output is masked.
set -u
bin=$1
case_file=$2
case_dir=$(cd "$(dirname "$case_file")" && pwd)
name=$(basename "$case_file" .case)
data_dir=$(cd "$case_dir/../../data" && pwd)

args=""
stdin_mode=empty
status=0
generate=""
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    args:*) args=${line#args:} ;;
    stdin:*) stdin_mode=$(echo ${line#stdin:}) ;;
    status:*) status=$(echo ${line#status:}) ;;
    generate:*) generate=${line#generate:} ;;
  esac
done < "$case_file"

TMPCASE=$(mktemp -d)
trap 'rm -rf "$TMPCASE"' EXIT
export TMPCASE
if [ -n "$generate" ]; then
  (cd "$TMPCASE" && eval "$generate") || { echo "generate step failed: $generate"; exit 1; }
fi
args=${args//\$TMPCASE/$TMPCASE}

out="$TMPCASE/stdout"
err="$TMPCASE/stderr"
cd "$data_dir"
# shellcheck disable=SC2086
case "$stdin_mode" in
  closed) "$bin" $args >"$out" 2>"$err" 0<&- ;;
  newline) printf '\n' | "$bin" $args >"$out" 2>"$err" ;;
  *) "$bin" $args >"$out" 2>"$err" </dev/null ;;
esac
got_status=$?

sed -i 's/^Running on .*/Running on <the local time>/' "$out"
expected_err="$case_dir/$name.stderr"
[ -f "$expected_err" ] || expected_err=/dev/null

failed=0
if [ "$got_status" != "$status" ]; then
  echo "exit status $got_status, expected $status"
  failed=1
fi
if ! diff -u "$case_dir/$name.stdout" "$out" >"$TMPCASE/diff"; then
  echo "standard output differs (expected first):"
  head -n 40 "$TMPCASE/diff"
  failed=1
fi
if ! diff -u "$expected_err" "$err" >"$TMPCASE/diff"; then
  echo "standard error differs (expected first):"
  head -n 20 "$TMPCASE/diff"
  failed=1
fi
exit $failed
