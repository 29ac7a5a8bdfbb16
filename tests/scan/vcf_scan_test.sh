#!/usr/bin/env bash
# hapdis-scan on VCF and BCF as a user runs it: the same tables as from the
# same data as a wide table, phased haplotype counts against a count made here
# with awk, the choice between counting and the EM per pair, the options of
# VCF input, and the exit status and message of bad input. The fixtures are in
# tests/data/vcf (README there).
#
#   vcf_scan_test.sh HAPDIS_SCAN VCF_DATA_DIR
set -u
scan=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export LC_ALL=C

# run NAME ARGS...: hapdis-scan ARGS with the pairs table in NAME.pairs and
# the allele table in NAME.alleles; a non-zero status fails.
run() {
  local name=$1
  shift
  "$scan" "$@" -q -o "$work/$name.pairs" -a "$work/$name.alleles" 2>"$work/$name.err" ||
    fail "hapdis-scan $*: exit $?: $(head -c 300 "$work/$name.err")"
}

# same A B WHAT: the tables of runs A and B are the same bytes.
same() {
  cmp -s "$work/$1.pairs" "$work/$2.pairs" || fail "$3: the pairs tables differ: $(diff "$work/$1.pairs" "$work/$2.pairs" | head -4)"
  cmp -s "$work/$1.alleles" "$work/$2.alleles" || fail "$3: the allele tables differ: $(diff "$work/$1.alleles" "$work/$2.alleles" | head -4)"
}

# columns NAMES FILE: the named columns of a table (by its header), tab-separated.
columns() {
  awk -F'\t' -v names="$1" 'BEGIN { OFS = "\t"; n = split(names, want, " ") }
    NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c }
    { line = ""; for (i = 1; i <= n; i++) line = line (i > 1 ? OFS : "") $(at[want[i]]); print line }' "$2"
}

# without_positions FILE: a pairs table without the columns a wide table has
# no value for, to hold a VCF's table against the same data as a wide table.
without_positions() {
  awk -F'\t' 'BEGIN { OFS = "\t"; split("chrom1 pos1 chrom2 pos2 distance", p, " "); for (i in p) drop[p[i]] = 1 }
    NR == 1 { for (c = 1; c <= NF; c++) keep[c] = !($c in drop) }
    { line = ""; for (c = 1; c <= NF; c++) if (keep[c]) line = line (line == "" ? "" : OFS) $c; print line }' "$1"
}

# same_as_table VCF_RUN TABLE_RUN WHAT: the tables of a VCF and of the same
# data as a wide table are the same bytes but for the positions.
same_as_table() {
  without_positions "$work/$1.pairs" >"$work/$1.pairs.nopos"
  without_positions "$work/$2.pairs" >"$work/$2.pairs.nopos"
  cmp -s "$work/$1.pairs.nopos" "$work/$2.pairs.nopos" || fail "$3: the pairs tables differ: $(diff "$work/$1.pairs.nopos" "$work/$2.pairs.nopos" | head -4)"
  cmp -s "$work/$1.alleles" "$work/$2.alleles" || fail "$3: the allele tables differ: $(diff "$work/$1.alleles" "$work/$2.alleles" | head -4)"
}

# expect STATUS PATTERN ARGS...: the exit status and a line of standard error.
expect() {
  local status=$1 pattern=$2
  shift 2
  "$scan" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "hapdis-scan $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  grep -qF -- "$pattern" "$work/err" || fail "hapdis-scan $*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
}

vcf=$data/str-panel.vcf
phased=$data/str-panel-phased.vcf

# The VCF and the wide table converted from it with bcftools (same samples,
# loci and allele names) give the same tables: unphased through the EM,
# phased by counting; bgzipped VCF and BCF as the plain file.
run table "$data/str-panel.tsv"
run table-phased "$data/str-panel.tsv" --phased
for form in "$vcf" "$data/str-panel.vcf.gz"; do
  run vcf "$form"
  same_as_table vcf table "$form against the wide table"
done
for form in "$phased" "$data/str-panel-phased.bcf"; do
  run vcf-phased "$form"
  same_as_table vcf-phased table-phased "$form against the wide table with --phased"
done
[ "$(wc -l <"$work/vcf.pairs")" -eq 29 ] || fail "8 sites give $(($(wc -l <"$work/vcf.pairs") - 1)) pairs, expected 28"

# The positions of each pair are CHROM and POS of its two records, the
# distance POS2 - POS1 on one chromosome and NA between two; a wide table has none.
awk -F'\t' '!/^#/ { n++; id[n] = $3; chrom[n] = $1; pos[n] = $2 }
  END { for (a = 1; a <= n; a++) for (b = a + 1; b <= n; b++)
          print id[a], id[b], chrom[a], pos[a], chrom[b], pos[b], chrom[a] == chrom[b] ? pos[b] - pos[a] : "NA" }' "$vcf" |
  sort >"$work/positions-expected"
columns "locus1 locus2 chrom1 pos1 chrom2 pos2 distance" "$work/vcf.pairs" | tail -n +2 | tr '\t' ' ' | sort >"$work/positions"
cmp -s "$work/positions" "$work/positions-expected" || fail "positions: $(diff "$work/positions" "$work/positions-expected" | head -4)"
[ "$(columns "chrom1 pos1 chrom2 pos2 distance" "$work/table.pairs" | tail -n +2 | sort -u)" = "$(printf 'NA\tNA\tNA\tNA\tNA')" ] ||
  fail "a wide table's pairs have positions: $(columns "chrom1 pos1 distance" "$work/table.pairs" | head -3)"

# --phased=no estimates every pair of the phased file, as for the unphased one.
run phased-no "$phased" --phased=no
same phased-no vcf "--phased=no on the phased file"

# Haplotype counts of phased multi-allelic sites, counted here from the VCF:
# each individual with both calls complete adds its left and its right
# haplotype. Allele names are the REF/ALT sequences.
count_haplotypes() {
  awk -F'\t' -v s1="$1" -v s2="$2" '
    /^#/ { next }
    $3 == s1 || $3 == s2 {
      k = ($3 == s1) ? 1 : 2
      n = split($4 "," $5, seq, ",")
      for (i = 10; i <= NF; i++) { split($i, gt, "|"); left[k, i] = gt[1]; right[k, i] = gt[2] }
      for (a = 1; a <= n; a++) name[k, a - 1] = seq[a]
      last = NF
    }
    END {
      for (i = 10; i <= last; i++) {
        if (left[1, i] == "." || right[1, i] == "." || left[2, i] == "." || right[2, i] == ".") continue
        count[name[1, left[1, i]] "\t" name[2, left[2, i]]]++
        count[name[1, right[1, i]] "\t" name[2, right[2, i]]]++
      }
      for (h in count) print h "\t" count[h]
    }' "$phased" | sort
}
for pair in "STR1 STR2" "STR1 STR8" "STR3 STR6"; do
  set -- $pair
  count_haplotypes "$1" "$2" >"$work/expected-counts"
  awk -F'\t' -v s1="$1" -v s2="$2" '$1 == s1 && $2 == s2 && $10 != 0 { print $4 "\t" $5 "\t" $10 }' \
    "$work/vcf-phased.alleles" | sort >"$work/got-counts"
  [ -s "$work/expected-counts" ] || fail "no haplotypes counted for $1 $2"
  cmp -s "$work/expected-counts" "$work/got-counts" ||
    fail "haplotype counts of $1 $2: $(diff "$work/expected-counts" "$work/got-counts" | head -4)"
done

# A pair is counted only when both its sites are phased: with STR8's calls
# unphased, its pairs go through the EM (em_mode converge, the default) and
# the others are counted (em_mode NA).
sed '/^chr7\t3000\tSTR8\t/s#|#/#g' "$phased" >"$work/mixed.vcf"
run mixed "$work/mixed.vcf"
columns "locus1 locus2 em_mode" "$work/mixed.pairs" | tail -n +2 | tr '\t' ' ' >"$work/modes"
grep -q '^STR1 STR2 NA$' "$work/modes" || fail "a pair of phased sites was not counted: $(head -2 "$work/modes")"
[ "$(grep -c ' STR8 converge$' "$work/modes")" -eq 7 ] || fail "the pairs of the unphased site were not estimated: $(grep STR8 "$work/modes")"
[ "$(grep -c ' NA$' "$work/modes")" -eq 21 ] || fail "not 21 pairs counted: $(cat "$work/modes")"

# --allele-names length: these STRs' alleles all differ in length, so the
# tables are those by sequence with each name replaced by its length.
run by-length "$vcf" --allele-names length
awk -F'\t' 'BEGIN { OFS = "\t" } NR > 1 { $4 = length($4); $5 = length($5) } { print }' \
  "$work/vcf.alleles" >"$work/lengths.alleles"
cmp -s "$work/lengths.alleles" "$work/by-length.alleles" || fail "--allele-names length: $(diff "$work/lengths.alleles" "$work/by-length.alleles" | head -4)"
cmp -s "$work/vcf.pairs" "$work/by-length.pairs" || fail "--allele-names length changed the pairs table"

# --regions reads chr7 through the index: the three pairs of STR6-STR8, as in
# the whole file's table, but for the q-values, which are taken over the pairs
# of a run and so differ between the two runs.
without_q() {
  awk -F'\t' 'BEGIN { OFS = "\t" }
    NR == 1 { for (c = 1; c <= NF; c++) keep[c] = $c !~ /_q$/ }
    { line = ""; for (c = 1; c <= NF; c++) if (keep[c]) line = line (line == "" ? "" : OFS) $c; print line }' "$1"
}
run chr7 "$data/str-panel.vcf.gz" --regions chr7
awk -F'\t' 'NR == 1 || $1 ~ /^STR[678]$/' "$work/vcf.pairs" | without_q /dev/stdin >"$work/chr7-expected.pairs"
without_q "$work/chr7.pairs" >"$work/chr7.pairs.noq"
mv "$work/chr7.pairs.noq" "$work/chr7.pairs"
cmp -s "$work/chr7-expected.pairs" "$work/chr7.pairs" || fail "--regions chr7: $(diff "$work/chr7-expected.pairs" "$work/chr7.pairs" | head -4)"

# Windows. chr6 has sites at 29,910,000 + 0, 1500, 3000, 4500 and 6000, chr7 at
# 1200, 2100 and 3000. By hand: 3 kb keeps the chr6 pairs at most two sites
# apart (7) and all three of chr7 (3); two sites keep the 4 + 2 neighbours;
# 1 kb keeps only chr7's 900-base neighbours (2); never a pair across the
# two chromosomes.
for case in "--window-kb 3|10" "--window-sites 2|6" "--window-kb 3 --window-sites 2|6" "--window-kb 1|2" "--window-kb 0.9|2" "--window-kb 0.8999|0"; do
  options=${case%|*}
  expected=${case#*|}
  # shellcheck disable=SC2086
  run window "$vcf" $options
  [ "$(($(wc -l <"$work/window.pairs") - 1))" -eq "$expected" ] ||
    fail "$options: $(($(wc -l <"$work/window.pairs") - 1)) pairs, expected $expected"
  columns "chrom1 chrom2" "$work/window.pairs" | awk -F'\t' 'NR > 1 && $1 != $2 { exit 1 }' ||
    fail "$options: a pair across chromosomes"
  # Read a window at a time, the tables are those of the whole file read at
  # once (--loci of every site), with one thread or several; the phased file too.
  # shellcheck disable=SC2086
  run window-whole "$vcf" $options --loci STR1,STR2,STR3,STR4,STR5,STR6,STR7,STR8 -t 3
  same window window-whole "$options read a window at a time and at once"
  # shellcheck disable=SC2086
  run window-phased "$phased" $options -t 1
  # shellcheck disable=SC2086
  run window-phased-whole "$phased" $options --loci STR1,STR2,STR3,STR4,STR5,STR6,STR7,STR8
  same window-phased window-phased-whole "$options on the phased file"
done
# Filters come before the window counts sites: STR1-4 and STR8 have 3 or more
# alleles, STR1, STR4 and STR7 at most 2 of the 40 individuals not fully
# typed (of ind01-ind10 none at STR1, STR4, STR7 and STR8); the window pairs
# neighbours among the sites kept.
printf 'ind%02d\n' 1 2 3 4 5 6 7 8 9 10 >"$work/ten-samples"
for case in "--min-alleles 3|STR1 STR2,STR2 STR3,STR3 STR4" "--max-missing 0.05|STR1 STR4" \
            "--samples $work/ten-samples --max-missing 0|STR1 STR4,STR7 STR8"; do
  options=${case%|*}
  expected=${case#*|}
  # shellcheck disable=SC2086
  run filtered "$vcf" $options --window-sites 2
  got=$(columns "locus1 locus2" "$work/filtered.pairs" | tail -n +2 | tr '\t' ' ' | paste -sd,)
  [ "$got" = "$expected" ] || fail "$options --window-sites 2: pairs $got, expected $expected"
done
[ "$(columns n_individuals "$work/filtered.pairs" | tail -n +2 | sort -u)" = 10 ] ||
  fail "--samples of ten: n_individuals $(columns n_individuals "$work/filtered.pairs" | sort -u | paste -sd,)"
# Shards of a windowed scan: each counts the pairs of every site's window,
# holds a run of first sites and reads the windows reaching past its end; the
# shards of every split (more shards than sites too), run with one to three
# threads, merge into the tables of the unsharded run read a window at a time.
# The filters decide which sites the shards count, as they do for the window.
# The summaries of a split's shards add up to the unsharded run's: each
# counts the records from the one after the site before its first sites.
summary_counts() { sed -n 's/.*[:,] \([0-9]*\) sites* read, \([0-9]*\) kept (\([0-9]*\) phased).*/\1 \2 \3/p' "$@" |
  awk '{ read += $1; kept += $2; phased += $3 } END { print read, kept, phased }'; }
for case in "$vcf|--window-kb 3" "$vcf|--window-sites 2 -f jsonl" "$vcf|--window-kb 3 --min-alleles 3" \
            "$vcf|--window-sites 3 --samples $work/ten-samples --max-missing 0" "$phased|--window-kb 3" \
            "$data/str-panel.vcf.gz|--window-kb 2 --regions chr6:29911000-29920000,chr7"; do
  input=${case%%|*}
  options=${case#*|}
  # shellcheck disable=SC2086
  "$scan" "$input" $options -o "$work/window-whole.pairs" -a "$work/window-whole.alleles" 2>"$work/whole.err" ||
    fail "$options: exit $?: $(head -c 300 "$work/whole.err")"
  for n in 1 2 3 7 12; do
    rm -f "$work"/shard.*
    for k in $(seq 1 "$n"); do
      # shellcheck disable=SC2086
      "$scan" "$input" $options --shard "$k/$n" -t $((k % 3 + 1)) -o "$work/shard.$k.pairs" \
        -a "$work/shard.$k.alleles" 2>"$work/shard.$k.err" ||
        fail "$options --shard $k/$n: exit $?: $(head -c 300 "$work/shard.$k.err")"
    done
    "$scan" merge -o "$work/merged.pairs" -a "$work/merged.alleles" $(seq -f "$work/shard.%g.pairs" 1 "$n") \
      2>"$work/err" || fail "merge of $n shards of $options: $(head -c 300 "$work/err")"
    same merged window-whole "$n shards of $input $options merged"
    [ "$(summary_counts "$work"/shard.*.err)" = "$(summary_counts "$work/whole.err")" ] ||
      fail "$n shards of $options: sites read, kept, phased $(summary_counts "$work"/shard.*.err), unsharded $(summary_counts "$work/whole.err")"
  done
done
# Shard 2 of 3 of --window-kb 3 holds the sites at 29911500 and 29913000 (the
# pairs' K1 x K2 put its cost midpoints in the middle third), and its summary says so.
"$scan" "$vcf" --window-kb 3 --shard 2/3 -o "$work/shard.pairs" 2>"$work/err" || fail "--shard 2/3: $(cat "$work/err")"
grep -qF "str-panel.vcf: shard 2 of 3, sites 2-3 of 8 kept (chr6:29911500 to chr6:29913000): 2 sites read, 2 kept (0 phased), 40 individuals; 2 calls with one allele missing" "$work/err" ||
  fail "the summary of shard 2/3: $(cat "$work/err")"
grep -qF "hapdis-scan: 4 pairs (shard 2 of 3, of 10 in the run) of 2 loci" "$work/err" || fail "the pairs of shard 2/3: $(cat "$work/err")"
# A shard reads the genotypes of its sites and their windows only, when no
# filter needs the calls of every site (--min-alleles 1): with an allele beyond
# STR8's (the last record) in its GT, shard 1 of 3 (STR1, whose window ends
# before chr7) runs, the last shard and the unsharded run refuse it.
sed '/^chr7\t3000\tSTR8\t/s#\t[0-9]/[0-9]#\t0/9#' "$vcf" >"$work/bad-last.vcf"
"$scan" "$work/bad-last.vcf" --window-kb 3 --shard 1/3 --min-alleles 1 -q -o "$work/shard.pairs" 2>"$work/err" ||
  fail "shard 1/3 read past its windows: $(cat "$work/err")"
expect 1 "$work/bad-last.vcf line 13 (chr7:3000): sample ind01 has allele 9 in GT" "$work/bad-last.vcf" --window-kb 3 --shard 3/3 -o "$work/shard.pairs"
expect 1 "$work/bad-last.vcf line 13 (chr7:3000): sample ind01 has allele 9 in GT" "$work/bad-last.vcf" --window-kb 3
# The first pass refuses an unsorted file as the streamed run does.
sed '6{h;d};7G' "$vcf" >"$work/unsorted.vcf"
expect 1 "$work/unsorted.vcf line 7 (chr6:29910000): the file is not sorted: this record comes after chr6:29911500" \
  "$work/unsorted.vcf" --window-kb 3 --shard 2/2 -o "$work/shard.pairs"
# The window streamed through --regions: chr7's three pairs.
run window-region "$data/str-panel.vcf.gz" --window-kb 3 --regions chr7
[ "$(columns "locus1 locus2" "$work/window-region.pairs" | tail -n +2 | tr '\t' ' ' | paste -sd,)" = "STR6 STR7,STR6 STR8,STR7 STR8" ] ||
  fail "--window-kb 3 --regions chr7: $(cut -f1,2 "$work/window-region.pairs")"
# A wide table has no positions: --window-sites takes its loci in file order
# as one chromosome (7 neighbours of 8 loci), --window-kb is refused.
run window-table "$data/str-panel.tsv" --window-sites 2
[ "$(($(wc -l <"$work/window-table.pairs") - 1))" -eq 7 ] || fail "--window-sites 2 on the wide table: $(cut -f1,2 "$work/window-table.pairs")"
expect 2 "--window-kb applies to VCF/BCF input only" "$data/str-panel.tsv" --window-kb 3
expect 2 "--window-sites: Value 1 not in range" "$vcf" --window-sites 1
# A file out of order while read a window at a time: the record's place and
# the one before it, status 1; a chromosome that comes back, the same.
sed '6{h;d};7G' "$vcf" >"$work/unsorted.vcf"
expect 1 "$work/unsorted.vcf line 7 (chr6:29910000): the file is not sorted: this record comes after chr6:29911500" \
  "$work/unsorted.vcf" --window-kb 3
{ grep '^#' "$vcf"; grep -v '^#' "$vcf" | sed -n '1,2p'; grep -v '^#' "$vcf" | grep '^chr7' | head -1; grep -v '^#' "$vcf" | sed -n '3,5p'; } >"$work/chr-back.vcf"
expect 1 "$work/chr-back.vcf line 9 (chr6:29913000): the file is not sorted: chromosome chr6 comes back after chr7:1200" \
  "$work/chr-back.vcf" --window-kb 3

# The summary says what was read; a haploid call is left out with a warning
# that names its line and sample, and the run goes on.
"$scan" "$vcf" -o "$work/out" 2>"$work/err" || fail "the summary run failed"
grep -qF "str-panel.vcf: 8 sites read, 8 kept (0 phased), 40 individuals; 5 calls with one allele missing" "$work/err" ||
  fail "summary: $(cat "$work/err")"
sed '7s#^\(\([^\t]*\t\)\{11\}\)[0-9]*/[0-9]*#\11#' "$vcf" >"$work/haploid.vcf"
expect 0 "warning: 1 call of one allele (haploid) left out as missing; the first: $work/haploid.vcf line 7 (chr6:29911500), sample ind03" \
  "$work/haploid.vcf" -o "$work/out"

# Bad input: status 1 and a message with the file, the line and the site.
sed '6{h;d};7G' "$vcf" >"$work/unsorted.vcf"
expect 1 "$work/unsorted.vcf line 7 (chr6:29910000): the file is not sorted: this record comes after chr6:29911500" \
  "$work/unsorted.vcf"
sed '8s#\tGT\t#\tDP\t#' "$vcf" >"$work/no-gt.vcf"
expect 1 "$work/no-gt.vcf line 8 (chr6:29913000): the record has no GT field" "$work/no-gt.vcf"
expect 1 "$vcf line 6 (chr6:29910000): sample ind01 has an unphased heterozygous call in GT" "$vcf" --phased=yes
expect 1 "--regions needs a bgzipped and indexed file" "$vcf" --regions chr7
expect 1 "sample \"nobody\" is not in $vcf" "$vcf" --samples <(echo nobody)

# Options of the other input form: status 2.
expect 2 "--sep applies to wide tables only" "$vcf" --sep tab
expect 2 "--allele-names applies to VCF/BCF input only" "$data/str-panel.tsv" --allele-names index
expect 2 "--phased: maybe not in {auto,yes,no}" "$vcf" --phased=maybe

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all VCF checks passed"
