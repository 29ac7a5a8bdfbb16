#!/usr/bin/env bash
# The pairs table of a streamed VCF with and without q-values: a table with a
# q-value column holds its rows to the end, past 8 MB of them in a file in
# TMPDIR; a table without one writes its rows as the pairs finish and needs no
# such file. Both are the same bytes for any thread count.
#
#   held_rows_test.sh HAPDIS_SCAN
set -u
scan=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export LC_ALL=C

# 700 two-allele sites of 10 samples, genotypes from a fixed linear
# congruential sequence: windows of 200 sites give 501 x 199 + 198 x 199 / 2 =
# 119,400 pairs, with long IDs so that their rows pass 8 MB.
awk 'BEGIN {
  print "##fileformat=VCFv4.2"
  print "##contig=<ID=1,length=100000000>"
  print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
  line = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT"
  for (s = 1; s <= 10; s++) line = line "\ts" s
  print line
  x = 12345
  for (i = 1; i <= 700; i++) {
    line = sprintf("1\t%d\tsite_with_a_long_identifier_%06d\tA\tG\t.\tPASS\t.\tGT", i * 100, i)
    for (s = 1; s <= 10; s++) {
      x = (x * 1103515245 + 12345) % 2147483648; a = int(x / 65536) % 2
      x = (x * 1103515245 + 12345) % 2147483648; b = int(x / 65536) % 2
      line = line "\t" a "/" b
    }
    print line
  }
}' >"$work/sites.vcf"

reduced=locus1,locus2,pos1,pos2,r2,dprime
# Without q-values no temporary file is made: a TMPDIR that cannot take one does not matter.
TMPDIR=/nonexistent-hapdis-folder "$scan" "$work/sites.vcf" --window-sites 200 --columns "$reduced" -t 3 -q \
  -o "$work/reduced-3.tsv" 2>"$work/reduced-3.err" ||
  fail "--columns $reduced with TMPDIR unusable: exit $?: $(head -c 300 "$work/reduced-3.err")"
rows=$(($(wc -l <"$work/reduced-3.tsv") - 1))
[ "$rows" -eq 119400 ] || fail "--columns $reduced: $rows rows, expected 119400"
bytes=$(wc -c <"$work/reduced-3.tsv")
[ "$bytes" -gt $((8 << 20)) ] || fail "the reduced table takes $bytes bytes: too few to have needed the file"
"$scan" "$work/sites.vcf" --window-sites 200 --columns "$reduced" -t 1 -q -o "$work/reduced-1.tsv" ||
  fail "--columns $reduced -t 1: exit $?"
cmp -s "$work/reduced-1.tsv" "$work/reduced-3.tsv" || fail "--columns $reduced: 1 and 3 threads differ"

# With a q-value column the rows are held: past 8 MB they need the folder.
TMPDIR=/nonexistent-hapdis-folder "$scan" "$work/sites.vcf" --window-sites 200 --columns "$reduced,lrt_p,lrt_q" \
  -t 3 -q -o "$work/q.tsv" 2>"$work/q.err"
status=$?
[ "$status" -eq 1 ] || fail "lrt_q with TMPDIR unusable: exit $status, expected 1"
grep -q "cannot make a temporary file for the pairs table in /nonexistent-hapdis-folder" "$work/q.err" ||
  fail "lrt_q with TMPDIR unusable: message $(head -c 300 "$work/q.err")"
# In a folder that takes it, the held table is that of one thread, and its
# columns without the q-values are the reduced table's.
TMPDIR=$work "$scan" "$work/sites.vcf" --window-sites 200 --columns "$reduced,lrt_p,lrt_q" -t 3 -q -o "$work/q-3.tsv" ||
  fail "lrt_q -t 3: exit $?"
TMPDIR=$work "$scan" "$work/sites.vcf" --window-sites 200 --columns "$reduced,lrt_p,lrt_q" -t 1 -q -o "$work/q-1.tsv" ||
  fail "lrt_q -t 1: exit $?"
cmp -s "$work/q-1.tsv" "$work/q-3.tsv" || fail "lrt_q: 1 and 3 threads differ"
cut -f1-6 "$work/q-3.tsv" | cmp -s - "$work/reduced-3.tsv" || fail "the held table's first columns differ from the streamed table"
awk -F'\t' 'NR > 1 && $8 == "NA" && $7 != "NA" { bad++ } END { exit bad > 0 }' "$work/q-3.tsv" ||
  fail "lrt_q: a row with a p-value has no q-value"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all held-rows checks passed"
