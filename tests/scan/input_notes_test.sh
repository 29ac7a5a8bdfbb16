#!/usr/bin/env bash
# What hapdis-scan says about input it reads other than the user may have
# meant: a VCF scan without a window over many pairs, a VCF or BCF on
# standard input, and --pairs entries that --loci or the window leave out.
#
#   input_notes_test.sh HAPDIS_SCAN TEST_DATA_DIR
set -u
scan=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export LC_ALL=C

# run STATUS PATTERN|-PATTERN ARGS...: the exit status, and standard error
# holding PATTERN (or, for -PATTERN, not holding it). Standard input is $work/in.
run() {
  local status=$1 pattern=$2
  shift 2
  "$@" <"$work/in" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  if [ "${pattern#-}" != "$pattern" ]; then
    ! grep -q -- "${pattern#-}" "$work/err" || fail "$*: standard error has '${pattern#-}': $(head -c 300 "$work/err")"
  else
    grep -q -- "$pattern" "$work/err" || fail "$*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
  fi
}
: >"$work/in"

# Every pair of S sites is S (S - 1) / 2: 4,472 sites give 9,997,156 pairs,
# 4,473 give 10,001,628, the first count above ten million. Two individuals
# and --min-r2 above 1 keep the runs cheap (no row is written).
sites() {
  printf '##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n'
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "1\t%d\ts%d\tA\tG\t.\tPASS\t.\tGT\t0/1\t%s\n", 100 + 10 * i, i, (i % 3 == 0 ? "0/0" : "0/1") }'
}
sites 4472 >"$work/4472.vcf"
sites 4473 >"$work/4473.vcf"
many="pairs to analyse, every pair of its"
run 0 "-$many" "$scan" "$work/4472.vcf" --columns r2 --min-r2 2 -q -o "$work/p.tsv"
run 0 "4473.vcf: 10001628 $many 4473 sites (a row each); --window-kb KB or --window-sites N" \
  "$scan" "$work/4473.vcf" --columns r2 --min-r2 2 -q -o "$work/p.tsv"
run 0 "-$many" "$scan" "$work/4473.vcf" --columns r2 --min-r2 2 -q -o "$work/p.tsv" --window-sites 2

# A VCF or BCF on standard input: refused with what to do, plain or compressed,
# where it was read as a wide table whose header forms no locus.
vcf=$data/vcf/str-panel.vcf
for input in "$vcf" "$vcf.gz" "$data/vcf/calls.bcf"; do
  cp "$input" "$work/in"
  case $input in *.bcf) what="a BCF" ;; *) what="a VCF" ;; esac
  run 1 "standard input line 1: this is $what; VCF and BCF input is read from a file named on the command line" \
    "$scan" - -o "$work/p.tsv"
done
: >"$work/in"

# --pairs entries that --loci or the window leave out: counted by reason, the
# first of each named with its line; the rows are the pairs left in. The STR
# panel: STR1-STR5 on chr6 1.5 kb apart, STR6-STR8 on chr7 0.9 kb apart, so
# the pairs listed are 1.5 kb, 6 kb, 0.9 kb, two chromosomes and 1.8 kb apart.
printf 'STR1 STR2\nSTR1 STR5\nSTR6 STR7\nSTR2 STR8\nSTR6 STR8\n' >"$work/pairs.txt"
note="pairs.txt: "
# options | rows | what standard error says (- for no warning)
while IFS='|' read -r options rows says; do
  # shellcheck disable=SC2086
  run 0 "$says" "$scan" "$vcf" --pairs "$work/pairs.txt" $options -q -o "$work/p.tsv"
  [ "$(($(wc -l <"$work/p.tsv") - 1))" -eq "$rows" ] || fail "--pairs $options: $(($(wc -l <"$work/p.tsv") - 1)) rows, expected $rows"
done <<CASES
|5|-$note
--loci STR1,STR2,STR6,STR7,STR8|4|${note}1 of its 5 pairs is not analysed: 1 with a locus outside --loci (the first on line 2: STR1 STR5)
--window-kb 1|1|${note}4 of its 5 pairs are not analysed: 4 beyond the window (the first on line 1: STR1 STR2)
--window-kb 2 --loci STR1,STR2,STR5,STR6,STR7|2|${note}3 of its 5 pairs are not analysed: 2 with a locus outside --loci (the first on line 4: STR2 STR8), 1 beyond the window (the first on line 2: STR1 STR5)
--window-sites 2|2|${note}3 of its 5 pairs are not analysed: 3 beyond the window (the first on line 2: STR1 STR5)
CASES

# A locus asked for by name that a filter left out is named as left out, with
# where it is and why, not as absent from the file. calls.vcf: mono (chr1:400,
# line 11) has one allele; str1 (line 9) copies 2, 3, 1, 2 of its alleles in
# its four typed samples (minor allele frequency 5/8), one sample untyped; tri
# (line 10) 0|0, 0|1, 1|1 (frequency 1/2) and two calls left out (a triploid
# and 1|.).
calls=$data/vcf/calls.vcf
printf 'str1 tri\nstr1 mono\n' >"$work/calls-pairs.txt"
left="the site"
# status | options | what standard error says
while IFS='|' read -r status options says; do
  # shellcheck disable=SC2086
  run "$status" "$says" "$scan" "$calls" $options -q -o "$work/p.tsv"
done <<CASES
2|--loci str1,mono|hapdis-scan: --loci: $left mono is left out: $calls line 11 (chr1:400): fewer than 2 alleles are observed among the individuals kept (--min-alleles 2)
1|--pairs $work/calls-pairs.txt|calls-pairs.txt line 2: $left mono is left out: $calls line 11 (chr1:400): fewer than 2 alleles
2|--loci str1,tri --max-missing 0.3|hapdis-scan: --loci: $left tri is left out: $calls line 10 (chr1:300): 2 of its 5 individuals are not fully typed, more than --max-missing 0.3 allows
2|--loci str1,tri --maf 0.55|hapdis-scan: --loci: $left tri is left out: $calls line 10 (chr1:300): its minor allele frequency among the individuals kept is below --maf 0.55
2|--loci str1,nosuch|hapdis-scan: --loci: no locus nosuch in $calls; its loci are
CASES

[ "$failures" -eq 0 ] && echo "input notes: all checks passed"
exit $((failures > 0))
