#!/usr/bin/env bash
# hapdis-scan haplotypes as a user runs it: a table worked by hand, groups,
# partly typed individuals, the summary, errors with their statuses, and the
# same bytes for every thread count.
#
#   haplotypes_cli_test.sh HAPDIS_SCAN DATA_DIR
set -u
scan=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS STDERR_PATTERN -- ARGS...: the exit status and a line of standard error.
expect() {
  local status=$1 pattern=$2
  shift 3
  "$scan" haplotypes "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "haplotypes $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  if [ -n "$pattern" ] && ! grep -q -- "$pattern" "$work/err"; then
    fail "haplotypes $*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
  fi
}

# same_numbers FILE EXPECTED: the same table, numbers within 1e-12 relative.
same_numbers() {
  python3 - "$1" "$2" <<'PY' || fail "$1 differs from the expected table"
import sys
got = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
want = [l.split("|") for l in sys.argv[2].strip().split("\n")]
def same(a, b):
    try:
        x, y = float(a), float(b)
        return abs(x - y) <= 1e-12 * max(1.0, abs(y))
    except ValueError:
        return a == b
ok = len(got) == len(want) and all(len(g) == len(w) and all(same(a, b) for a, b in zip(g, w)) for g, w in zip(got, want))
if not ok:
    print("got:", got, "\nwant:", want)
    sys.exit(1)
PY
}

three=$data/three-loci.tsv
# Every individual is heterozygous at one locus at most, so the haplotypes are
# counted: 1~1~1 eight times, 1~1~2 and 2~1~1 twice, 2~2~2 four times of 16;
# se = sqrt(h (1 - h) / 16), the multinomial's; loglik = 2 ln(2 h111 h112)
# + 2 ln(2 h111 h211) + 2 ln(h222^2) + 2 ln(h111^2) = 2 ln(2^-12) = -24 ln 2.
expect 0 "" -- --loci A,B,C "$three" -o "$work/h.tsv" --summary "$work/s.tsv" -q
same_numbers "$work/h.tsv" "group|haplotype|freq|expected_count|se
NA|1~1~1|0.5|8|0.125
NA|1~1~2|0.125|2|0.08267972847076846
NA|2~1~1|0.125|2|0.08267972847076846
NA|2~2~2|0.25|4|0.10825317547305483"
same_numbers "$work/s.tsv" "group|loci|n_used|n_partial|loglik|em_starts|em_best_hits|em_converged|n_haplotypes
NA|A~B~C|8|0|-16.635532333438686|1|1|1|4"
[ -s "$work/out" ] && fail "-o FILE still wrote to standard output"

# Per group: each group alone is half the data (se over 8 haplotypes), JSON Lines alike.
expect 0 "" -- --loci A,B,C "$three" --group-col pop -f jsonl -q
head -1 "$work/out" | grep -qx '{"group":"X","haplotype":"1~1~1","freq":0.5,"expected_count":4,"se":0.1767766952966369}' ||
  fail "group X's first row: $(head -1 "$work/out")"
[ "$(grep -c '"group":"Y"' "$work/out")" -eq 4 ] || fail "group Y has not 4 rows: $(cat "$work/out")"

# The order of --loci is the order of the haplotypes.
expect 0 "" -- --loci C,A,B "$three" -q
grep -q $'^NA\t2~1~1\t0.125' "$work/out" || fail "C,A,B: no 2~1~1 for haplotype 1~1~2: $(cat "$work/out")"

# An individual typed at A and B only is used (its C summed over), one typed
# nowhere is not; --complete-only gives the table without either.
partial=$data/three-loci-partial.tsv
expect 0 "" -- --loci A,B,C "$partial" --summary "$work/s.tsv" -o "$work/h.tsv" -q
cut -f3,4 "$work/s.tsv" | tail -1 | grep -qx $'9\t1' || fail "n_used, n_partial: $(cat "$work/s.tsv")"
expect 0 "" -- --loci A,B,C "$partial" --complete-only -o "$work/complete.tsv" -q
expect 0 "" -- --loci A,B,C "$three" -o "$work/all.tsv" -q
cmp -s "$work/complete.tsv" "$work/all.tsv" || fail "--complete-only differs from the data without the partial individuals"

# Bad command lines: status 2; bad input or too little memory: status 1.
expect 2 "expected at least two" -- --loci A "$three"
expect 2 "" -- "$three"
expect 2 "twice" -- --loci A,B,A "$three"
expect 2 "a seed is a whole number" -- --loci A,B "$three" --seed -1
expect 2 "both name" -- --loci A,B,C "$three" -o "$work/x" --summary "$work/x"
expect 2 "is the input" -- --loci A,B,C "$three" -o "$three"
expect 1 "no locus D in" -- --loci A,B,D "$three"
expect 1 "the phase pairs of the haplotypes of DQB,DRB.* would take about" -- --loci DQB,DRB,B "$data/../hla-demo/hla-demo.tsv" --max-memory 0.00001 -o "$work/none.tsv"
[ -e "$work/none.tsv" ] && fail "a refused run left a table"

# The same bytes on 1 and 3 threads, and for the same seed.
hla=$data/../hla-demo/hla-demo.tsv
"$scan" haplotypes --loci A,B,DRB,DQB,DQA "$hla" -t 1 -q -o "$work/t1" --summary "$work/s1" || fail "hla.demo on 1 thread"
"$scan" haplotypes --loci A,B,DRB,DQB,DQA "$hla" -t 3 -q -o "$work/t3" --summary "$work/s3" || fail "hla.demo on 3 threads"
cmp -s "$work/t1" "$work/t3" && cmp -s "$work/s1" "$work/s3" || fail "1 and 3 threads give other bytes"

# --min-freq: only haplotypes of that frequency or more, as many as n_haplotypes says.
"$scan" haplotypes --loci DRB,DQB,DQA "$hla" --min-freq 0.01 -q -o "$work/f" --summary "$work/fs" || fail "--min-freq"
awk -F'\t' 'NR > 1 && $3 < 0.01 { bad = 1 } END { exit bad }' "$work/f" || fail "--min-freq 0.01 kept a rarer haplotype"
[ "$(($(wc -l <"$work/f") - 1))" -eq "$(tail -1 "$work/fs" | cut -f9)" ] || fail "n_haplotypes is not the rows written"

# A VCF, whose sites hapdis-scan holds compacted: two loci over the complete
# individuals have the log-likelihood of the pair's EM in the pairs table.
vcf=$data/../vcf/str-panel.vcf.gz
"$scan" haplotypes --loci STR1,STR2 "$vcf" --complete-only -q -o "$work/vcf-haps.tsv" --summary "$work/vcf-summary.tsv" ||
  fail "haplotypes of a VCF exited $?"
"$scan" "$vcf" --loci STR1,STR2 -q -o "$work/vcf-pairs.tsv" || fail "the pair of a VCF exited $?"
ours=$(awk -F'\t' 'NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next } { print $at["n_used"], $at["loglik"] }' "$work/vcf-summary.tsv")
pair=$(awk -F'\t' 'NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next } { print $at["n_complete"], $at["loglik"] }' "$work/vcf-pairs.tsv")
awk -v a="$ours" -v b="$pair" 'BEGIN { split(a, x, " "); split(b, y, " "); d = x[2] - y[2]; if (d < 0) d = -d
  exit !(x[1] == y[1] && x[1] > 0 && d < 1e-9) }' || fail "VCF haplotypes: n_used, loglik $ours; the pair's $pair"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
