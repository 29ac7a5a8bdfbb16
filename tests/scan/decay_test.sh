#!/usr/bin/env bash
# hapdis-scan decay as a user runs it: the bins of a hand-made pairs table
# against hand-computed means, the fit and picture of a real windowed scan,
# and the messages and exit statuses of tables that cannot answer.
#
#   decay_test.sh HAPDIS_SCAN TEST_DATA_DIR
set -u
scan=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# field TABLE ROW COLUMN: the field of the named column on data row ROW (1-based).
field() {
  awk -F'\t' -v row="$2" -v name="$3" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) c = i; next }
    NR == row + 1 { print $c }' "$1"
}
expect_field() {
  local got
  got=$(field "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$(basename "$1") row $2 $3: found '$got', expected '$4'"
}

pairs=$data/decay/pairs-two-groups.tsv
"$scan" decay "$pairs" --bins 2 -o "$work/bins.tsv" --fit "$work/fit.tsv" 2>"$work/err" ||
  fail "decay of the hand-made table exited $?: $(cat "$work/err")"
# Group A: distances 100, 200, 300, 400 (r2 = V^2), two bins of 200 bases:
# [0, 200) holds 100; [200, 400] holds 200, 300, 400, whose mean r2 is
# (0.36 + 0.16 + 0.04) / 3 and mean V (0.6 + 0.4 + 0.2) / 3, in doubles.
expect_field "$work/bins.tsv" 1 group A
expect_field "$work/bins.tsv" 1 n_pairs 1
expect_field "$work/bins.tsv" 1 r2_mean 0.6400000000000001
expect_field "$work/bins.tsv" 1 r2_lo NA
expect_field "$work/bins.tsv" 2 distance_lo 200
expect_field "$work/bins.tsv" 2 n_pairs 3
expect_field "$work/bins.tsv" 2 mean_distance 300
expect_field "$work/bins.tsv" 2 r2_mean 0.18666666666666668
expect_field "$work/bins.tsv" 2 cramers_v_mean 0.39999999999999997
expect_field "$work/bins.tsv" 2 global_dprime_mean 0.5
# Group B: 100 and 350, bins of 175 bases.
expect_field "$work/bins.tsv" 3 group B
expect_field "$work/bins.tsv" 4 distance_hi 350
expect_field "$work/bins.tsv" 4 r2_mean 0.010000000000000002
[ "$(wc -l <"$work/bins.tsv")" -eq 5 ] || fail "bins table: $(wc -l <"$work/bins.tsv") lines, expected 5"
# A is fitted on its 4 pairs (the one on another chromosome and the one without
# r2 left out); B's 2 pairs are too few: NA.
expect_field "$work/fit.tsv" 1 n_pairs 4
expect_field "$work/fit.tsv" 2 rho NA
grep -q "group A: 4 pairs (2 without a distance or r2 left out); rho = " "$work/err" ||
  fail "summary of group A: $(cat "$work/err")"
grep -q "group B: 2 pairs; too few pairs" "$work/err" || fail "summary of group B: $(cat "$work/err")"
# The picture's legend states each group's individuals: A's four pairs in the
# bins have n_complete 40 and 50 (the rows left out do not count), B's two 30;
# A's curve is drawn for the median of its pairs' haplotypes (80, 100, 100,
# 100): n = 100, the n of the fit, so no other "n =" stands beside it.
"$scan" decay "$pairs" --bins 2 -q -o "$work/bins2.tsv" --svg "$work/groups.svg" || fail "decay --svg exited $?"
grep -q "group A: 4 pairs, 40–50 individuals a pair</text>" "$work/groups.svg" ||
  fail "the legend does not state group A's individuals"
grep -q "group B: 2 pairs, 30 individuals a pair</text>" "$work/groups.svg" ||
  fail "the legend does not state group B's individuals"
grep -q ">curve drawn for n = 100 haplotypes</text>" "$work/groups.svg" || fail "the legend does not state A's curve's n"
[ "$(grep -o "n = [0-9–]*" "$work/groups.svg" | sort -u)" = "n = 100" ] ||
  fail "the legend states n as $(grep -o "n = [0-9–]*" "$work/groups.svg" | sort -u | tr '\n' ' ')"
"$scan" decay "$pairs" --group B -q -o "$work/b.tsv" || fail "decay --group B exited $?"
[ "$(cut -f1 "$work/b.tsv" | sort -u | tr '\n' ' ')" = "B group " ] || fail "--group B wrote other groups"

# A real run: the windowed scan of a VCF, then its decay, fit and picture.
"$scan" "$data/vcf/str-panel.vcf.gz" --window-kb 1000 -q -o "$work/pairs.tsv" || fail "scan of str-panel failed"
"$scan" decay "$work/pairs.tsv" --quantile --bins 4 -o "$work/real-bins.tsv" --svg "$work/decay.svg" -q ||
  fail "decay of a scan's pairs table exited $?"
grep -q "<polyline class=\"fit\"" "$work/decay.svg" || fail "the picture has no fitted curve"
if command -v xmllint >/dev/null 2>&1; then xmllint --noout "$work/decay.svg" || fail "the picture is not XML"; fi

# Tables that cannot answer, and bad command lines.
expect() {
  local status=$1 pattern=$2
  shift 2
  "$scan" decay "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "decay $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  grep -q -- "$pattern" "$work/err" || fail "decay $*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
}
# A wide table's pairs have no positions: distance NA throughout.
"$scan" "$data/hla-demo/hla-demo.tsv" -q -o "$work/wide.tsv" || fail "scan of hla-demo failed"
expect 2 "no pair has a distance" "$work/wide.tsv"
printf 'locus1\tlocus2\tn_complete\tcramers_v\nA\tB\t10\t0.5\n' >"$work/nodist.tsv"
expect 1 "nodist.tsv line 1: found no column distance" "$work/nodist.tsv"
printf 'locus1\tlocus2\tdistance\tn_complete\tcramers_v\nA\tB\tfar\t10\t0.5\n' >"$work/bad.tsv"
expect 1 'bad.tsv line 2, column 3 (distance): found "far"; expected a number or NA' "$work/bad.tsv"
expect 1 "cannot open" "$work/missing.tsv"
expect 2 "no group \"C\"" "$pairs" --group C
expect 2 "choose one way" "$pairs" --quantile --bin-width 100
expect 2 "is the pairs table" "$pairs" -o "$pairs"
"$scan" decay "$pairs" -o /dev/full -q 2>"$work/err"
[ $? -eq 1 ] || fail "decay -o /dev/full did not exit 1"

[ "$failures" -eq 0 ] && echo "decay: all checks passed"
exit $((failures > 0))
