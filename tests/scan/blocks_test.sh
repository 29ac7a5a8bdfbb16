#!/usr/bin/env bash
# hapdis-scan --blocks: the blocks PLINK 1.9 finds on the same sites (its
# .blocks.det, recorded with the commands in the fixtures' README), the same
# rows for every thread count and with the pairs read a window at a time, and
# the command lines it refuses.
#
#   blocks_test.sh HAPDIS_SCAN TEST_DATA_DIR
set -u
scan=$1
data=$2/vcf/blocks
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export LC_ALL=C

for name in blocks-150x160 blocks-80x200-missing; do
  vcf=$data/$name.vcf.gz
  "$scan" "$vcf" -q --no-pairs --blocks "$work/$name.tsv" -t 1 || fail "$name: exit $?"
  # chrom, both ends, the sites in the block and their names, as PLINK lists them.
  awk 'NR > 1 { printf "%s %s %s %.3f %s %s\n", $1, $2, $3, $4, $5, $6 }' "$data/$name.plink.blocks.det" >"$work/plink"
  awk -F'\t' 'NR > 1 { printf "%s %s %s %.3f %s %s\n", $1, $2, $3, $4, $5, $6 }' "$work/$name.tsv" >"$work/ours"
  [ "$(wc -l <"$work/plink")" -ge 10 ] || fail "$name: PLINK's table has $(wc -l <"$work/plink") blocks"
  cmp -s "$work/plink" "$work/ours" || fail "$name: blocks differ from PLINK's: $(diff "$work/plink" "$work/ours" | head -4)"
  "$scan" "$vcf" -q --no-pairs --blocks "$work/$name-15.tsv" -t 15 || fail "$name -t 15: exit $?"
  cmp -s "$work/$name.tsv" "$work/$name-15.tsv" || fail "$name: 1 and 15 threads give other blocks"
done

# With the pairs, read a window at a time: the same blocks, and the pairs table.
vcf=$data/blocks-150x160.vcf.gz
"$scan" "$vcf" -q --window-kb 10 -o "$work/pairs.tsv" --blocks "$work/with-pairs.tsv" || fail "with pairs: exit $?"
cmp -s "$work/blocks-150x160.tsv" "$work/with-pairs.tsv" || fail "the blocks of a windowed run differ"
[ "$(wc -l <"$work/pairs.tsv")" -gt 100 ] || fail "the windowed run wrote $(wc -l <"$work/pairs.tsv") pair lines"
# A stricter rule finds fewer sites in blocks.
"$scan" "$vcf" -q --no-pairs --blocks "$work/strict.tsv" --blocks-strong-lowci 0.9 --blocks-inform-frac 0.99 ||
  fail "stricter rules: exit $?"
in_blocks() { awk -F'\t' 'NR > 1 { n += $5 } END { print n + 0 }' "$1"; }
[ "$(in_blocks "$work/strict.tsv")" -lt "$(in_blocks "$work/blocks-150x160.tsv")" ] ||
  fail "stricter rules kept $(in_blocks "$work/strict.tsv") sites in blocks, the defaults $(in_blocks "$work/blocks-150x160.tsv")"

# Multi-allelic sites take part by the interval of their global D': the STR
# panel's 8 sites, 13 pairs within 200 kb (its other pairs span chromosomes).
"$scan" "$2/vcf/str-panel.vcf.gz" --no-pairs --blocks "$work/str.tsv" 2>"$work/str.err" || fail "STR blocks: exit $?"
grep -q "blocks among 8 sites (13 pairs compared)" "$work/str.err" || fail "STR blocks: $(cat "$work/str.err")"

expect() {
  local status=$1 pattern=$2
  shift 2
  "$scan" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  grep -q -- "$pattern" "$work/err" || fail "$*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
}
printf 'id a_1 a_2 b_1 b_2\ni1 1 2 1 2\ni2 1 1 2 2\n' >"$work/wide.txt"
expect 2 "--blocks needs a VCF or BCF" "$work/wide.txt" --blocks "$work/b.tsv"
expect 2 "--blocks-max-kb is a rule of the blocks: it needs --blocks FILE" "$vcf" --blocks-max-kb 100
expect 2 "--blocks is not written by a shard" "$vcf" --blocks "$work/b.tsv" --shard 1/2 -o "$work/s.tsv"
expect 2 "-o and --blocks both name" "$vcf" --blocks "$work/same.tsv" -o "$work/same.tsv"
[ ! -e "$work/b.tsv" ] || fail "a refused run left a blocks table"

[ "$failures" -eq 0 ] && echo "blocks: all checks passed"
exit $((failures > 0))
