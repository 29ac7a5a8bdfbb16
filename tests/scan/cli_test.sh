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
grep -q -- "^Exit status: 0 " "$work/help" || fail "--help does not give the exit statuses"
"$scan" --version >"$work/version" || fail "--version exited non-zero"
grep -qE '^hapdis-scan [0-9]' "$work/version" || fail "--version printed: $(cat "$work/version")"

# A bad command line: status 2.
expect 2 "" -- --no-such-option "$pop"
expect 2 "" -- "$pop" --format xml
expect 2 "" -- "$pop" --threads 0
expect 2 "" --
# Two tables into one place, an option that needs another, a clear range.
expect 2 "both name standard output" -- "$pop" -a -
expect 2 "both name standard output" -- "$pop" -o - -a -
expect 2 "both name $work/same.tsv" -- "$pop" -o "$work/same.tsv" -a "$work/same.tsv"
expect 2 "both name $work/same.tsv" -- "$pop" -o "$work/same.tsv" -a "$work/./same.tsv"
cd "$work" && expect 2 "both name same.tsv" -- "$pop" -o same.tsv -a ./same.tsv && cd - >/dev/null
[ ! -e "$work/same.tsv" ] || fail "a refused command line wrote $work/same.tsv"
expect 2 "perm-adaptive requires --permutations" -- "$pop" --perm-adaptive 5
expect 2 "em-tol: 0 is not a positive number" -- "$pop" --em-tol 0
expect 2 "em-tol: -1e-3 is not a positive number" -- "$pop" --em-tol -1e-3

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

# Pairs with nothing to analyse are said so on standard error; the rows stay, NA.
printf 'id\tA_1\tA_2\tB_1\tB_2\tC_1\tC_2\n' >"$work/untyped.tsv"
printf 's%s\t0%s\t02\t01\t03\tNA\tNA\n' 1 1 2 2 3 1 >>"$work/untyped.tsv"
expect 0 "warning: 2 pairs have no individual typed at all four alleles (statistics NA); the first: A, C" -- \
  "$work/untyped.tsv" -q -o "$work/untyped-pairs.tsv"
[ "$(cut -f1,2,5 "$work/untyped-pairs.tsv" | tr '\t\n' ' ')" = "locus1 locus2 n_complete A B 3 A C 0 B C 0 " ] ||
  fail "pairs of an untyped locus: $(cat "$work/untyped-pairs.tsv")"
printf 'id A_1 A_2 B_1 B_2\ns1 01 02 03 04\ns1 01 02 03 04\n' >"$work/twice.tsv"
expect 0 "twice.tsv: 1 identifier is given to more than one row" -- "$work/twice.tsv" -q -o "$work/twice-pairs.tsv"
printf 'id A_1 A_2\ns1 01 02\n' >"$work/one-locus.tsv"
expect 0 "warning: no pair of loci to analyse: $work/one-locus.tsv has 1 locus (A)" -- "$work/one-locus.tsv" -q
expect 2 "--loci names 1 locus (a); expected at least two" -- "$pop" --loci a,a
: >"$work/no-pairs"
expect 1 "$work/no-pairs: no pair listed; expected two locus names a line" -- "$pop" --pairs "$work/no-pairs" -q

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
