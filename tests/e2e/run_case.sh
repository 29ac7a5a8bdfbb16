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
#   stdout: full|closed|broken-pipe   standard output that cannot be written:
#                          /dev/full, a closed descriptor, or a pipe whose
#                          reader is gone (SIGPIPE ignored); not compared
#   memory-limit: KB       the run's address space limited with ulimit -v; the
#                          case is skipped (exit 77) when HAPDIS_SANITIZED is
#                          set, since the sanitizers reserve more than any limit
# NAME.stdout (required unless stdout: is given) and NAME.stderr (default:
# empty) stand beside it. The "Running on" line of standard output is masked.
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
stdout_mode=captured
memory_limit=""
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    args:*) args=${line#args:} ;;
    stdin:*) stdin_mode=$(echo ${line#stdin:}) ;;
    status:*) status=$(echo ${line#status:}) ;;
    generate:*) generate=${line#generate:} ;;
    stdout:*) stdout_mode=$(echo ${line#stdout:}) ;;
    memory-limit:*) memory_limit=$(echo ${line#memory-limit:}) ;;
  esac
done < "$case_file"
if [ -n "$memory_limit" ] && [ -n "${HAPDIS_SANITIZED:-}" ]; then
  echo "skipped: a memory limit does not work with the sanitizers"
  exit 77
fi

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
# Runs hapdis with the case's standard input, standard error to $err and
# standard output already set up by the caller.
run() {
  # shellcheck disable=SC2086
  case "$stdin_mode" in
    closed) "$bin" $args 2>"$err" 0<&- ;;
    newline) printf '\n' | "$bin" $args 2>"$err" ;;
    *) "$bin" $args 2>"$err" </dev/null ;;
  esac
}
# A pipe without a reader: a FIFO opened for reading and writing, then for
# writing, and its only reader closed.
run_into_broken_pipe() {
  mkfifo "$TMPCASE/fifo"
  exec 3<>"$TMPCASE/fifo" 4>"$TMPCASE/fifo"
  exec 3<&-
  (trap '' PIPE; run >&4)
  local status=$?
  exec 4>&-
  return $status
}
(
  [ -z "$memory_limit" ] || ulimit -v "$memory_limit"
  case "$stdout_mode" in
    full) run >/dev/full ;;
    closed) run >&- ;;
    broken-pipe) run_into_broken_pipe ;;
    *) run >"$out" ;;
  esac
)
got_status=$?

expected_out="$case_dir/$name.stdout"
if [ "$stdout_mode" = captured ]; then
  sed -i 's/^Running on .*/Running on <the local time>/' "$out"
else
  expected_out=/dev/null
  : >"$out"
fi
expected_err="$case_dir/$name.stderr"
[ -f "$expected_err" ] || expected_err=/dev/null

failed=0
if [ "$got_status" != "$status" ]; then
  echo "exit status $got_status, expected $status"
  failed=1
fi
if ! diff -u "$expected_out" "$out" >"$TMPCASE/diff"; then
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
