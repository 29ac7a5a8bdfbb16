#!/usr/bin/env bash
# hapdis-scan's loci table (-l) and genotype table (--hwe-genotypes): the
# two-allele exact p and mid-p of a VCF equal PLINK 1.9's --hardy to the four
# significant digits it prints, the allele-against-the-rest rows PLINK 2's
# (tests/data/hwe/README.md has their commands);
# a file read a window at a time gives the loci table of the whole file; the
# same seed gives the same bytes on 1 and 15 threads, Monte Carlo loci
# included; the command line refuses what it cannot do.
#
#   hwe_scan_test.sh HAPDIS_SCAN TEST_DATA_DIR
set -u
scan=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export LC_ALL=C
vcf=$data/hwe/two-allele-60.vcf

# Every site as PLINK lists it, the monomorphic ones too (--min-alleles 1:
# by default a site with one allele observed is skipped).
"$scan" "$vcf" -q --min-alleles 1 -o "$work/pairs" -l "$work/loci" || fail "VCF -l: exit $?"
# locus -> hwe_p and hwe_p_midp at PLINK's %.4g
awk -F'\t' 'NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next }
            { printf "%s %.4g %.4g\n", $at["locus"], $at["hwe_p"], $at["hwe_p_midp"] }' "$work/loci" >"$work/ours"
join <(awk 'NR > 1 { print $2, $9 }' "$data/hwe/plink-hardy.hwe" | sort) \
     <(awk 'NR > 1 { print $2, $9 }' "$data/hwe/plink-hardy-midp.hwe" | sort) >"$work/plink"
sort "$work/ours" >"$work/ours.sorted"
[ "$(wc -l <"$work/plink")" -eq 91 ] || fail "PLINK's tables: $(wc -l <"$work/plink") sites joined, expected 91"
diff "$work/plink" "$work/ours.sorted" >"$work/diff" || fail "hwe_p, hwe_p_midp differ from PLINK: $(head -5 "$work/diff")"

# --hwe-per-allele: each allele of a multi-allelic site against the rest, as
# PLINK 2's --hardy rows (its P to six significant digits).
"$scan" "$data/hwe/multi-allelic-80.vcf" -q --no-pairs --hwe-per-allele -l "$work/multi" || fail "per allele: exit $?"
awk -F'\t' 'NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next }
            $at["allele"] != "NA" { printf "%s %s %.6g\n", $at["locus"], $at["allele"], $at["hwe_p"] }' \
  "$work/multi" >"$work/ours-alleles"
awk 'NR > 1 { print $2, $3, $10 }' "$data/hwe/plink2-hardy.hardy" >"$work/plink2-alleles"
[ -s "$work/plink2-alleles" ] || fail "PLINK 2's table is empty"
diff "$work/plink2-alleles" "$work/ours-alleles" >"$work/diff" ||
  fail "allele-against-the-rest p differs from PLINK 2: $(head -5 "$work/diff")"

# Read a window at a time (many blocks): the same loci table.
"$scan" "$vcf" -q --min-alleles 1 --window-sites 3 -t 2 -o "$work/pairs-w" -l "$work/loci-w" || fail "windowed: exit $?"
cmp -s "$work/loci" "$work/loci-w" || fail "the loci table read a window at a time differs from the whole file's"

# Multi-allelic loci drawn by Monte Carlo (the HLA data): 1 and 15 threads,
# TSV and JSON Lines.
hla=$data/hla-demo/hla-demo.tsv
for format in tsv jsonl; do
  for t in 1 15; do
    "$scan" "$hla" -q -t $t -f $format --seed 9 --hwe-se 0.01 --hwe-per-allele -o "$work/p$t" \
      -l "$work/l$t.$format" --hwe-genotypes "$work/g$t.$format" || fail "hla -t $t -f $format: exit $?"
  done
  cmp -s "$work/l1.$format" "$work/l15.$format" || fail "$format: loci tables of 1 and 15 threads differ"
  cmp -s "$work/g1.$format" "$work/g15.$format" || fail "$format: genotype tables of 1 and 15 threads differ"
done
grep -q 'monte_carlo' "$work/l1.tsv" || fail "no locus of the HLA data drawn by Monte Carlo"
# Another seed draws other tables.
"$scan" "$hla" -q --seed 10 --hwe-se 0.01 --hwe-per-allele -o "$work/p" -l "$work/l-other" || fail "seed 10: exit $?"
cmp -s "$work/l1.tsv" "$work/l-other" && fail "seeds 9 and 10 gave the same loci table"
# Each allele row of a locus with more than two alleles, after its locus row.
awk -F'\t' 'NR > 1 && $1 == "B" && $NF != "NA" { n++ } END { exit !(n > 2) }' "$work/l1.tsv" ||
  fail "no allele-against-the-rest rows for locus B"

# --no-pairs: the loci table alone, the same rows, no pairs table.
"$scan" "$vcf" -q --min-alleles 1 --no-pairs -l "$work/loci-only" >"$work/stdout" || fail "--no-pairs: exit $?"
cmp -s "$work/loci" "$work/loci-only" || fail "--no-pairs: another loci table"
[ -s "$work/stdout" ] && fail "--no-pairs wrote a pairs table to standard output"

# --no-pairs read a window at a time lists no pair: a site of more alleles
# than a pair can have (1,025) is tested in the loci table, as in the whole
# file's, not refused as a pair's.
awk 'BEGIN {
  split("A C G T", base, " ")
  for (i = 0; i < 1024; i++) {
    a = ""
    x = i
    for (d = 0; d < 5; d++) { a = a base[x % 4 + 1]; x = int(x / 4) }
    alts = alts (i ? "," : "") a
  }
  print "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
  print "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4"
  print "1\t100\tsnp1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0\t0/1"
  print "1\t200\tmany\tT\t" alts "\t.\t.\t.\tGT\t0/1\t2/3\t1024/5\t0/0"
  print "1\t300\tsnp2\tC\tT\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/1"
}' >"$work/many.vcf"
"$scan" "$work/many.vcf" -q --no-pairs -l "$work/many-whole" || fail "1,025 alleles, whole file: exit $?"
"$scan" "$work/many.vcf" -q --no-pairs -l "$work/many-window" --window-kb 1 2>"$work/err" ||
  fail "1,025 alleles, --no-pairs read a window at a time: exit $?, $(cat "$work/err")"
cmp -s "$work/many-whole" "$work/many-window" || fail "--no-pairs read a window at a time: another loci table"
[ "$(grep -c $'^many\t' "$work/many-whole")" -eq 1 ] || fail "the site of 1,025 alleles has no row"

# Command lines refused with exit status 2.
usage() {
  "$scan" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ $status -eq 2 ] || fail "$*: exit $status, expected 2"
  grep -qF -e "$expected" "$work/err" || fail "$*: message $(cat "$work/err"), expected $expected"
}
expected="--hwe-steps needs --loci-table" usage "$hla" -o "$work/x" --hwe-steps 100
expected="--hwe-per-allele adds rows" usage "$hla" -o "$work/x" --hwe-genotypes "$work/g" --hwe-per-allele
expected="-o and -l both name" usage "$hla" -o "$work/same" -l "$work/same"
expected="--no-pairs leaves nothing to write" usage "$hla" --no-pairs
expected="--output concerns pairs" usage "$hla" --no-pairs -l "$work/l" -o "$work/p"
# (A shard writes its own loci's rows: tests/shard/loci_merge_test.sh.) Without pairs it has no manifest.
expected="--shard with --no-pairs" usage "$hla" --no-pairs -l "$work/l" --shard 1/2

[ $failures -eq 0 ] && echo "all passed"
exit $((failures > 0))
