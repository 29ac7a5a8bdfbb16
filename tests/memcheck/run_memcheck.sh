#!/usr/bin/env bash
# Runs hapdis once under valgrind's memcheck. Any memory error or leak makes
# valgrind end with status 99, which fails; hapdis itself may end with 0 after
# a report or with 1 after a fatal input error.
#
#   run_memcheck.sh VALGRIND HAPDIS INPUT   one input file, standard input empty
#   run_memcheck.sh VALGRIND HAPDIS         no argument, standard input closed
set -u
valgrind=$1
bin=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT

memcheck=("$valgrind" --tool=memcheck --error-exitcode=99 --leak-check=full --log-file="$log")
if [ $# -ge 3 ]; then
  "${memcheck[@]}" "$bin" "$3" >/dev/null 2>&1 </dev/null
else
  "${memcheck[@]}" "$bin" >/dev/null 2>&1 0<&-
fi
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  cat "$log"
  echo "memcheck: status $status (99 is a memory error or a leak)"
  exit 1
fi
# valgrind itself must have run the program and reported on it.
if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
  cat "$log"
  echo "memcheck: no clean error summary"
  exit 1
fi
