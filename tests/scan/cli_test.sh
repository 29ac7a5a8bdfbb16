#!/usr/bin/env bash
# hapdis-scan as a user runs it: exit statuses, messages, the files it leaves,
# and the same bytes for every thread count and output form.
#
#   cli_test.sh HAPDIS_SCAN EXAMPLES_DIR
set -u
scan=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS STDERR_PATTERN -- ARGS...: the exit status and a line of standard error.
expect() {
  local status=$1 pattern=$2
  shift 3
  "$scan" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "hapdis-scan $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  if [ -n "$pattern" ] && ! grep -q -- "$pattern" "$work/err"; then
    fail "hapdis-scan $*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
  fi
}

pop=$examples/hla-families.pop

# Help and version on standard output, status 0.
"$scan" --help >"$work/help" 2>&1 || fail "--help exited non-zero"
grep -q -- "--group-col" "$work/help" || fail "--help does not list --group-col"
"$scan" --version >"$work/version" || fail "--version exited non-zero"
grep -qE '^hapdis-scan [0-9]' "$work/version" || fail "--version printed: $(cat "$work/version")"

# A bad command line: status 2.
expect 2 "" -- --no-such-option "$pop"
expect 2 "" -- "$pop" --format xml
expect 2 "" -- "$pop" --threads 0
expect 2 "" --

# Bad input: status 1, a message that names what is wrong.
expect 1 "no-such-file.tsv" -- "$work/no-such-file.tsv"
expect 1 "no locus DQB1" -- "$pop" --loci a,DQB1
printf 'a c\nb\n' >"$work/pairs"
expect 1 "pairs line 2" -- "$pop" --pairs "$work/pairs"
expect 1 "" -- "$pop" --group-col Population

# --pairs: the listed pairs only, in the run's order whichever way a line names them.
printf 'drb1 b\na c\n' >"$work/two-pairs"
"$scan" -q "$pop" --em legacy --pairs "$work/two-pairs" >"$work/two-pairs.tsv" || fail "--pairs run"
[ "$(cut -f1,2 "$work/two-pairs.tsv" | tail -n +2 | tr '\t\n' ' ;')" = "a c;b drb1;" ] ||
  fail "--pairs gave the pairs: $(cut -f1,2 "$work/two-pairs.tsv" | tail -n +2 | tr '\t\n' ' ;')"

# A failed run leaves no output file, and a write that fails is not a success.
expect 1 "no locus" -- "$pop" --loci X -o "$work/failed.tsv"
[ ! -e "$work/failed.tsv" ] && [ ! -e "$work/failed.tsv.partial" ] || fail "a failed run left an output file"
expect 1 "cannot write" -- "$pop" -o /dev/full
expect 1 "cannot write" -- "$pop" -o "$work/no-folder/pairs.tsv"

# The same bytes for every thread count, standard output or file, plain or compressed.
"$scan" -q "$pop" --group-col populat -t 1 -a "$work/alleles1.tsv" >"$work/pairs1.tsv" || fail "run with 1 thread"
for threads in 2 4 13; do
  "$scan" -q "$pop" --group-col populat -t "$threads" -o "$work/pairs.tsv" -a "$work/alleles.tsv.gz" ||
    fail "run with $threads threads"
  cmp -s "$work/pairs1.tsv" "$work/pairs.tsv" || fail "pairs table differs with $threads threads"
  gzip -dc "$work/alleles.tsv.gz" | cmp -s "$work/alleles1.tsv" - || fail "alleles table differs with $threads threads"
done
[ "$(wc -l <"$work/pairs1.tsv")" -eq 13 ] || fail "expected a header and 12 pair rows (6 pairs x 2 groups)"
"$scan" -q "$pop" -f jsonl -o "$work/pairs.jsonl" || fail "jsonl run"
head -1 "$work/pairs.jsonl" | grep -q '^{"locus1":"a","locus2":"c","group":null,' || fail "jsonl row: $(head -c 200 "$work/pairs.jsonl")"

# The summary line goes to standard error unless --quiet; nothing else does
# when standard error is not a terminal.
"$scan" "$pop" -o "$work/pairs.tsv" 2>"$work/err" || fail "plain run"
grep -q '^hapdis-scan: 6 pairs of 4 loci, 60 individuals' "$work/err" || fail "summary: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "standard error has more than the summary: $(cat "$work/err")"
"$scan" -q "$pop" -o "$work/pairs.tsv" 2>"$work/err"
[ ! -s "$work/err" ] || fail "--quiet printed: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "hapdis-scan command line: all checks passed"
