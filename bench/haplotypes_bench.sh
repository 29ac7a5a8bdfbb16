#!/usr/bin/env bash
# hapdis-scan haplotypes against haplo.em (R's haplo.stats) in the same run.
#
#   bench/haplotypes_bench.sh            from the root of a clone
#
# Generated 5-locus sets (bench/generate_haplotype_data.py): 5,000 and 50,000
# individuals with 10-20 alleles a locus and haplotypes from 300 founders,
# every genotype typed; then 100,000 individuals at 5 HLA-like loci of 20-50
# alleles from 1,000 founders, every genotype typed and again with 2 % of the
# genotypes untyped. For each it prints hapdis-scan's wall and CPU time on one
# thread (and on THREADS, default 4), its peak memory and log-likelihood, and
# haplo.em's time (its EM alone, as its script times it, on one core) and
# lnlike for each number of tries in HAPDIS_BENCH_TRIES (default "10 100"; 50,000
# and more individuals with the first only, as haplo.em takes minutes).
#
# Environment: HAPDIS_BENCH_BUILD (default build/release), HAPDIS_BENCH_DATA
# (default bench/data), HAPDIS_BENCH_THREADS, HAPDIS_BENCH_TRIES.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}
threads=${HAPDIS_BENCH_THREADS:-4}
read -r -a tries <<<"${HAPDIS_BENCH_TRIES:-10 100}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j 4 --target hapdis-scan >/dev/null 2>&1
scan=$build/hapdis-scan
mkdir -p "$data"
generate() {  # NAME N MIN MAX FOUNDERS SEED MISSING
  [ -s "$data/$1.tsv" ] || python3 bench/generate_haplotype_data.py "$2" 5 "$3" "$4" "$5" "$6" "$7" >"$data/$1.tsv"
}
generate haps-5k 5000 10 20 300 1 0
generate haps-50k 50000 10 20 300 2 0
generate haps-100k-hla 100000 20 50 1000 3 0
generate haps-100k-hla-missing 100000 20 50 1000 3 0.02
loci=L1,L2,L3,L4,L5
printf '%-22s %-24s %10s %10s %10s %20s\n' data program wall_s cpu_s peak_mb loglik
run_scan() {  # NAME THREADS
  local out=$data/$1.t$2
  /usr/bin/time -f '%e %U %S %M' -o "$out.time" "$scan" haplotypes --loci $loci "$data/$1.tsv" -t "$2" -q \
    -o "$out.haps.tsv" --summary "$out.summary.tsv"
  read -r wall user sys peak <"$out.time"
  printf '%-22s %-24s %10s %10.2f %10d %20s\n' "$1" "hapdis-scan -t $2" "$wall" "$(echo "$user + $sys" | bc)" \
    $((peak / 1024)) "$(tail -1 "$out.summary.tsv" | cut -f5)"
}
run_peer() {  # NAME TRIES
  local line
  line=$(Rscript bench/peers/haplo_em_time.R "$data/$1.tsv" $loci "$2" 1)
  read -r seconds lnlike _ _ <<<"$line"
  printf '%-22s %-24s %10s %10s %10s %20s\n' "$1" "haplo.em, $2 tries" "$seconds" "$seconds" "" "$lnlike"
}
for name in haps-5k haps-50k haps-100k-hla haps-100k-hla-missing; do
  run_scan "$name" 1
  run_scan "$name" "$threads"
  case $name in
    haps-5k) for t in "${tries[@]}"; do run_peer "$name" "$t"; done ;;
    haps-50k) run_peer "$name" "${tries[0]}" ;;
  esac
done
