#!/usr/bin/env bash
# hapdis-scan report --pair: the bytes hapdis FILE prints for the same pair
# written as genotype records (by awk here, from the table itself), then the
# legend of allele names; and the pairs the report cannot hold.
#
#   report_pair_test.sh HAPDIS_SCAN HAPDIS EXAMPLES_DIR TEST_DATA_DIR
set -u
scan=$1
hapdis=$2
examples=$3
data=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The banner's clock differs from run to run.
mask() { sed 's/^Running on .*/Running on (time)/'; }

# records TABLE_AWK NAME: from "id a1 a2 b1 b2" lines (missing alleles as -)
# in $work/NAME.pair, the alleles of the complete individuals numbered in
# sorted order, written as genotype records to $work/NAME.txt, and the
# expected legend to $work/NAME.legend.
records() {
  local name=$1 sort_flag=$2
  for locus in 1 2; do
    awk -v l="$locus" '$2 != "-" && $3 != "-" && $4 != "-" && $5 != "-" { print $(2 * l); print $(2 * l + 1) }' \
      "$work/$name.pair" | sort -u $sort_flag >"$work/$name.alleles$locus"
  done
  awk -v a1="$work/$name.alleles1" -v a2="$work/$name.alleles2" '
    BEGIN { while ((getline x < a1) > 0) n1[x] = ++k1; while ((getline x < a2) > 0) n2[x] = ++k2 }
    function num(map, x) { return (x in map) ? map[x] : 0 }
    { print $1, num(n1, $2), num(n1, $3), num(n2, $4), num(n2, $5) }' "$work/$name.pair" >"$work/$name.txt"
}

# compare NAME LOCUS1 LOCUS2 [GROUP] -- REPORT_ARGS...: the report against
# hapdis on the records, then the legend.
compare() {
  local name=$1 locus1=$2 locus2=$3 group=$4
  shift 5
  "$scan" report "$@" >"$work/$name.report" 2>"$work/$name.err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: report exited $status: $(head -c 300 "$work/$name.err")"
  "$hapdis" "$work/$name.txt" >"$work/$name.hapdis" 2>"$work/$name.hapdis-err"
  local lines
  lines=$(wc -l <"$work/$name.hapdis")
  head -n "$lines" "$work/$name.report" | mask >"$work/$name.got"
  mask <"$work/$name.hapdis" >"$work/$name.expected"
  cmp -s "$work/$name.got" "$work/$name.expected" ||
    fail "$name: the report differs from hapdis on the records: $(diff "$work/$name.got" "$work/$name.expected" | head -5)"
  cmp -s "$work/$name.err" "$work/$name.hapdis-err" ||
    fail "$name: standard error differs from hapdis's: $(head -c 300 "$work/$name.err")"
  {
    printf '\nAllele names\n\nlocus 1 = %s\n' "$locus1"
    awk '{ printf "%6d       %s\n", NR, $0 }' "$work/$name.alleles1"
    printf '\nlocus 2 = %s\n' "$locus2"
    awk '{ printf "%6d       %s\n", NR, $0 }' "$work/$name.alleles2"
    [ -z "$group" ] || printf '\ngroup = %s\n' "$group"
  } >"$work/$name.legend"
  tail -n +"$((lines + 1))" "$work/$name.report" >"$work/$name.got-legend"
  cmp -s "$work/$name.got-legend" "$work/$name.legend" ||
    fail "$name: the legend differs: $(diff "$work/$name.got-legend" "$work/$name.legend" | head -5)"
}

pop=$examples/hla-families.pop
# One village at A and C (two of its 32 individuals untyped at one locus).
awk -F'\t' 'NR > 1 && $1 == "Highland" { for (c = 3; c <= 6; c++) if ($c == "****") $c = "-"; print $2, $3, $4, $5, $6 }' \
  "$pop" >"$work/highland.pair"
records highland ""
compare highland a c Highland -- --pair a,c --group-col populat --group Highland "$pop"
# Every individual at B and DRB1.
awk -F'\t' 'NR > 1 { for (c = 7; c <= 10; c++) if ($c == "****") $c = "-"; print $2, $7, $8, $9, $10 }' \
  "$pop" >"$work/all.pair"
records all ""
compare all b drb1 "" -- --pair b,drb1 "$pop"
# adegenet's A/B cells, numeric allele names, one individual untyped at ILSTS5.
awk 'NR > 1 { gsub(/"/, ""); split($3, a, "/"); split($6, b, "/"); if ($6 == "NA") b[1] = b[2] = "-";
              print $1, a[1], a[2], b[1], b[2] }' "$data/wide/microbov-cut.txt" >"$work/cells.pair"
records cells -n
compare cells INRA63 ILSTS5 "" -- --pair INRA63,ILSTS5 "$data/wide/microbov-cut.txt"
# A VCF, whose sites hapdis-scan holds compacted: multi-allelic STRs named by
# their sequences, calls with a missing allele; the pair STR1, STR2.
zcat "$data/vcf/str-panel.vcf.gz" | awk -F'\t' '
  /^#/ { next }
  $3 == "STR1" || $3 == "STR2" {
    n = split($4 "," $5, names, ",")
    for (i = 10; i <= NF; i++) {
      split($i, gt, /[\/|]/)
      for (k = 1; k <= 2; k++) call[$3, i, k] = gt[k] == "." ? "-" : names[gt[k] + 1]
    }
    last = NF
  }
  END { for (i = 10; i <= last; i++) print "i" i - 9, call["STR1", i, 1], call["STR1", i, 2], call["STR2", i, 1], call["STR2", i, 2] }
' >"$work/vcf.pair"
LC_ALL=C records vcf ""
compare vcf STR1 STR2 "" -- --pair STR1,STR2 "$data/vcf/str-panel.vcf.gz"

# Pairs the report cannot hold, and bad command lines.
expect() {
  local status=$1 pattern=$2
  shift 3
  "$scan" report "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "report $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  grep -q -- "$pattern" "$work/err" "$work/out" || fail "report $*: no '$pattern' in: $(head -c 300 "$work/err")"
}
# 51 alleles at locus A among the complete individuals.
{
  echo "id A_1 A_2 B_1 B_2"
  for i in $(seq 1 51); do echo "s$i a$i a$i b$((i % 3)) b$((i % 2))"; done
} >"$work/wide.txt"
expect 1 "locus A has 51 alleles among the 51 individuals typed at both loci; the report numbers at most 50" \
  -- --pair A,B "$work/wide.txt"
[ ! -s "$work/out" ] || fail "a pair of 51 alleles printed a report"
# No complete individual: hapdis's own message and status.
printf 'id A_1 A_2 B_1 B_2\ns1 1 2 0 0\ns2 0 0 3 4\n' >"$work/none.txt"
expect 1 "Sorry, no individual has full genotypic information" -- --pair A,B "$work/none.txt"
expect 2 "no locus x in" -- --pair a,x "$pop"
expect 2 "a~b is a compound locus; the report is of two loci of the input (a, c, b, drb1)" -- --pair a~b,c "$pop"
expect 2 "expected two different loci" -- --pair a,a "$pop"
expect 2 "no group Nowhere" -- --pair a,c --group-col populat --group Nowhere "$pop"
expect 2 "--group-col needs --group" -- --pair a,c --group-col populat "$pop"
expect 2 "pair" -- "$pop"

[ "$failures" -eq 0 ] || exit 1
echo "report --pair: all checks passed"
