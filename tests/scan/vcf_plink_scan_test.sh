#!/usr/bin/env bash
# hapdis-scan's windows and its two-allele LD against PLINK 1.9 on the same
# unphased VCF (tests/data/vcf/plink/README.md has PLINK's commands): for each
# window, the pairs are PLINK's pairs in PLINK's order, the distance is
# BP_B - BP_A, and r2 and |D'| of the allele pairs and of the pairs table
# (its r2 and dprime), from hapdis-scan's own
# converged EM with its default settings, agree with PLINK's --r2 dprime to
# the six significant digits it prints (half a unit of the last one) on every
# pair: the EM ends a two-allele pair at the exact maximum along its one free
# parameter, as PLINK solves for it. The file is read a window at a time; one
# thread (many blocks) and several give the same bytes.
#
#   vcf_plink_scan_test.sh HAPDIS_SCAN PLINK_DATA_DIR
set -u
scan=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export LC_ALL=C

# VCF | hapdis-scan's options | PLINK's table (its --ld-window-kb, --ld-window)
# | fewest rows it has | a relative slack beyond half a unit of the last
# digit. ld-missing-100x30.vcf has missing calls, so that each pair has its own
# individuals typed at both sites, and phased calls, which PLINK takes as
# genotypes (hence --phased no). Its pair rs3 rs10 has D' = 1 and r2 = 1/185 =
# 0.005405405405..., 0.08 of a unit of the sixth digit above the midpoint
# between 0.0054054 and 0.00540541: its maximum lies on the boundary (no
# haplotype TT), which PLINK's estimate stops short of (r2 about 0.00540539, as
# at a share 1e-6 of the double heterozygote on TT), and prints 0.0054054.
cases="ld-300x300.vcf.gz|--window-kb 100|ld-300x300.plink.ld|3000|0
ld-300x300.vcf.gz|--window-kb 20 --window-sites 5|ld-300x300-w5-20kb.plink.ld|500|0
ld-missing-100x30.vcf|--phased no|ld-missing-100x30.plink.ld|435|1e-7"

while IFS='|' read -r file options table least slack; do
  vcf=$data/$file
  plink=$data/$table
  # shellcheck disable=SC2086
  "$scan" "$vcf" $options -q -t 1 -o "$work/pairs" -a "$work/alleles" 2>"$work/err" ||
    { fail "$options: exit $?: $(head -c 300 "$work/err")"; continue; }
  # shellcheck disable=SC2086
  "$scan" "$vcf" $options -q -t 4 -o "$work/pairs4" -a "$work/alleles4" ||
    fail "$options -t 4: exit $?"
  cmp -s "$work/pairs" "$work/pairs4" && cmp -s "$work/alleles" "$work/alleles4" ||
    fail "$options: -t 1 and -t 4 differ"

  # The pairs and their distances, in order.
  awk 'NR > 1 { print $3, $6, $5 - $2 }' "$plink" >"$work/plink-pairs"
  awk -F'\t' 'NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next }
    { print $at["locus1"], $at["locus2"], $at["distance"] }' "$work/pairs" >"$work/scan-pairs"
  [ "$(wc -l <"$work/plink-pairs")" -ge "$least" ] || fail "$table: $(wc -l <"$work/plink-pairs") PLINK rows"
  cmp -s "$work/plink-pairs" "$work/scan-pairs" ||
    fail "$options: pairs differ from PLINK's: $(diff "$work/plink-pairs" "$work/scan-pairs" | head -4)"

  # r2 and |D'| of every allele row, and of every row of the pairs table (its
  # r2 and dprime columns), against the PLINK row of its pair.
  for table in alleles pairs; do
  per_pair=$([ $table = alleles ] && echo 4 || echo 1)
  awk -F'\t' -v plink="$plink" -v per_pair="$per_pair" -v slack="$slack" '
    function unit(printed,   parts) {  # of the last of the six digits printed
      if (printed + 0 == 0) return 0
      split(sprintf("%.5e", printed), parts, "e")
      return 10 ^ (parts[2] - 5)
    }
    function difference(x, printed) { d = x - printed; return d < 0 ? -d : d }
    # PLINK rounding: half a unit of the last digit; a printed 0 is 0 up to our sums rounding
    function rounding(printed) { return printed + 0 == 0 ? 1e-12 : 0.5 * unit(printed) * (1 + 1e-9) + slack * printed }
    function away(x, printed) { return difference(x, printed) > rounding(printed) }
    BEGIN {
      while ((getline line < plink) > 0) {
        if (++n == 1) continue
        split(line, f, " ")
        r2[f[3] " " f[6]] = f[7]; dp[f[3] " " f[6]] = f[8]
      }
    }
    NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next }
    {
      pair = $at["locus1"] " " $at["locus2"]
      if (!(pair in r2)) { print "no PLINK row for " pair; bad++; next }
      rows[pair]++
      dprime = $at["dprime"]; if (dprime < 0) dprime = -dprime
      if (away($at["r2"], r2[pair])) { print pair " " $at["allele1"] "-" $at["allele2"] " r2 " $at["r2"] ", PLINK " r2[pair]; bad++ }
      if (away(dprime, dp[pair])) { print pair " " $at["allele1"] "-" $at["allele2"] " |D'"'"'| " dprime ", PLINK " dp[pair]; bad++ }
    }
    END {
      for (pair in r2) if (rows[pair] != per_pair) { print pair " has " rows[pair] + 0 " rows, expected " per_pair; bad++ }
      exit bad > 0
    }' "$work/$table" >"$work/mismatches" ||
    fail "$options, $table table: $(wc -l <"$work/mismatches") values away from PLINK's: $(head -3 "$work/mismatches")"
  done
done <<<"$cases"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all PLINK checks passed"
