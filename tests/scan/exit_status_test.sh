#!/usr/bin/env bash
# The exit status and the message of every command of hapdis-scan (the scan,
# merge and plot) for a write that fails and for a bad command line: 1 and 2,
# as --help states, and the one line that names the command and says what
# went wrong.
#
#   exit_status_test.sh HAPDIS_SCAN EXAMPLES_DIR
set -u
scan=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pop=$examples/hla-families.pop
"$scan" "$pop" -q -o "$work/pairs.tsv" || fail "the scan of $pop failed"
"$scan" "$pop" -q --shard 1/2 -o "$work/s1.tsv" && "$scan" "$pop" -q --shard 2/2 -o "$work/s2.tsv" ||
  fail "the shards of $pop failed"

# Each case: the exit status, the whole of standard error, and the
# arguments (split at blanks; no name holds one).
cases=(
  "1|hapdis-scan: cannot write /dev/full: No space left on device|$pop -q -o /dev/full"
  "1|hapdis-scan: cannot write $work/no-folder/p.tsv: No such file or directory|$pop -q -o $work/no-folder/p.tsv"
  "2|hapdis-scan: --shard 3/2: expected K/N with 1 <= K <= N, or slurm|$pop -q --shard 3/2 -o $work/x.tsv"
  "2|hapdis-scan: --shard needs the pairs table in a file (-o FILE): its manifest goes beside it|$pop -q --shard 1/2"
  "2|hapdis-scan: --loci names 1 locus (a); expected at least two|$pop -q --loci a,a"
  "2|hapdis-scan: -o and -a both name $work/o.tsv; expected two different files|$pop -q -o $work/o.tsv -a $work/o.tsv"
  "2|hapdis-scan: --perm-starts needs --permutations N (N > 0)|$pop -q --perm-starts 3"
  "2|hapdis-scan: --regions applies to VCF/BCF input only, and $pop is read as a wide table|$pop -q --regions 1"
  "1|hapdis-scan: merge: cannot write /dev/full: No space left on device|merge -o /dev/full $work/s1.tsv $work/s2.tsv"
  "2|hapdis-scan: merge: -o and -a both name $work/m.tsv; expected two different files|merge -o $work/m.tsv -a $work/m.tsv $work/s1.tsv $work/s2.tsv"
  "2|hapdis-scan: merge: -o $work/s2.tsv is the shard table $work/s2.tsv (the same file); expected a new name for the merged table|merge -o $work/s2.tsv $work/s1.tsv $work/s2.tsv"
  "1|hapdis-scan plot: cannot write /dev/full: No space left on device|plot $work/pairs.tsv -o /dev/full"
  "1|hapdis-scan plot: cannot write $work/no-folder/p.svg: No such file or directory|plot $work/pairs.tsv -o $work/no-folder/p.svg"
  "2|hapdis-scan plot: --pair: found \"a\"; expected two locus names, A,B|plot $work/pairs.tsv --pair a -o $work/p.svg"
  "2|hapdis-scan plot: no group \"EUR\" in $work/pairs.tsv; its groups are: NA|plot $work/pairs.tsv --group EUR -o $work/p.svg"
)
for c in "${cases[@]}"; do
  IFS='|' read -r status message arguments <<<"$c"
  # shellcheck disable=SC2086
  "$scan" $arguments >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" -eq "$status" ] || fail "hapdis-scan $arguments: exit $got, expected $status ($(head -c 300 "$work/err"))"
  [ "$(cat "$work/err")" = "$message" ] ||
    fail "hapdis-scan $arguments: standard error is '$(head -c 300 "$work/err")', expected '$message'"
done
for f in m.tsv o.tsv x.tsv p.svg; do
  [ ! -e "$work/$f" ] || fail "a run that ended with an error left $f"
done

# The parser's own refusals end with 2 as well, in the same two lines for
# every command, and --help with 0.
parser_cases=(
  "hapdis-scan: The following argument was not expected: --no-such-option|hapdis-scan --help|--no-such-option $pop"
  "hapdis-scan: --format: xml not in {tsv,jsonl}|hapdis-scan --help|$pop --format xml"
  "hapdis-scan: INPUT is required|hapdis-scan --help|-q"
  "hapdis-scan: merge: --output is required|hapdis-scan merge --help|merge $work/s1.tsv"
  "hapdis-scan: merge: The following argument was not expected: --no-such-option|hapdis-scan merge --help|merge --no-such-option -o $work/m.tsv $work/s1.tsv"
  "hapdis-scan plot: The following argument was not expected: --no-such-option|hapdis-scan plot --help|plot $work/pairs.tsv --no-such-option"
)
for c in "${parser_cases[@]}"; do
  IFS='|' read -r message help arguments <<<"$c"
  # shellcheck disable=SC2086
  "$scan" $arguments >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" -eq 2 ] || fail "hapdis-scan $arguments: exit $got, expected 2"
  expected=$(printf '%s\nRun '"'"'%s'"'"' for the options.' "$message" "$help")
  [ "$(cat "$work/err")" = "$expected" ] ||
    fail "hapdis-scan $arguments: standard error is '$(head -c 300 "$work/err")', expected '$expected'"
done
for arguments in "--help" "merge --help" "plot --help"; do
  # shellcheck disable=SC2086
  "$scan" $arguments >/dev/null 2>&1 || fail "hapdis-scan $arguments: exit $?, expected 0"
done

[ "$failures" -eq 0 ] && echo "all exit-status checks passed"
exit $((failures != 0))
