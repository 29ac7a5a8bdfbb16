#!/usr/bin/env bash
# Whole-run benchmark of hapdis-scan against the loop a user writes without it:
# for each pair of loci, cut the two loci's columns out of the wide table,
# number the alleles 1..K, write a genotype-record file and run hapdis on it.
#
#   bench/scan_bench.sh [THREADS...]     from the root of a clone
#
# Two generated data sets (written into HAPDIS_BENCH_DATA, default bench/data,
# when missing): 100,000 individuals at 20 loci of 50 alleles each (190 pairs)
# and 1,000 individuals at 100 loci of 20 alleles each (4,950 pairs), 1 % of
# the alleles missing. For each it prints the loop's time, hapdis-scan's time
# on 1 thread and on each THREADS (default: 2, 4 and the number of cores), the
# speed-up over the loop, the parallel efficiency T(1) / (t T(t)) and the peak
# memory. hapdis-scan runs with --em legacy, the 16 passes that hapdis runs, so
# that both compute the same numbers, and writes both tables.
#
# Times are medians of the runs: wall time, and the CPU time (user + system)
# of all threads, whose growth with the threads ("cpu x") is work that running
# at once adds (memory traffic, locks). The load average before each setting
# says how busy the machine was: other programs running at the same time take
# cores from a run on all of them and lower its efficiency.
#
# Environment: HAPDIS_BENCH_BUILD (default build/release), HAPDIS_BENCH_DATA,
# HAPDIS_BENCH_RUNS (timed runs of hapdis-scan per setting, default 3; the
# loop runs once), HAPDIS_BENCH_SKIP_LOOP=1 to time hapdis-scan only.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}
runs=${HAPDIS_BENCH_RUNS:-3}
cores=$(nproc)
if [ $# -gt 0 ]; then threads=("$@"); else threads=(2 4 "$cores"); fi

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$cores" --target hapdis hapdis-scan >/dev/null
hapdis=$build/hapdis
scan=$build/hapdis-scan
mkdir -p "$data"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# generate NAME INDIVIDUALS LOCI ALLELES: a wide table id L1_1 L1_2 ... with
# allele names 01..K drawn from a skewed distribution (as HLA and STR alleles
# are), 1 % missing (0), and a little LD between neighbouring loci.
generate() {
  local file=$data/$1.tsv
  [ -s "$file" ] && return 0
  echo "writing $file" >&2
  python3 - "$file" "$2" "$3" "$4" <<'EOF'
import random, sys
path, n, loci, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(20261222)
weights = [1.0 / (a + 1) for a in range(k)]
names = ["%02d" % (a + 1) for a in range(k)]
with open(path, "w") as out:
    out.write("id\t" + "\t".join("L%d_1\tL%d_2" % (l + 1, l + 1) for l in range(loci)) + "\n")
    for i in range(n):
        row = ["s%d" % (i + 1)]
        hap = [rng.choices(range(k), weights)[0] for _ in range(2)]
        for l in range(loci):
            for h in range(2):
                # keep the neighbour's allele index with probability 0.3: LD
                if l == 0 or rng.random() > 0.3:
                    hap[h] = rng.choices(range(k), weights)[0]
                row.append("0" if rng.random() < 0.01 else names[hap[h]])
        out.write("\t".join(row) + "\n")
EOF
}

# The median of column COLUMN of a file of numbers.
median() { awk -v c="$2" '{print $c}' "$1" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The 1-minute load average.
load() { cut -d ' ' -f 1 /proc/loadavg; }

# time_scan NAME THREADS: runs hapdis-scan $runs times; prints
# "wall_seconds cpu_seconds peak_MB load".
time_scan() {
  local file=$data/$1.tsv t=$2 k before
  before=$(load)
  : >"$scratch/times"
  for ((k = 0; k < runs; k++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$scratch/one" "$scan" "$file" --em legacy -t "$t" -q \
      -o "$scratch/pairs.tsv" -a "$scratch/alleles.tsv"
    awk '{print $1, $2 + $3, $4}' "$scratch/one" >>"$scratch/times"
  done
  echo "$(median "$scratch/times" 1) $(median "$scratch/times" 2)" \
    "$(awk '{m = $3 > m ? $3 : m} END {printf "%.1f", m / 1024}' "$scratch/times") $before"
}

# time_loop NAME LOCI: the user's loop over every pair; prints seconds.
time_loop() {
  local file=$data/$1.tsv loci=$2 i j start end
  start=$EPOCHREALTIME
  for ((i = 1; i < loci; i++)); do
    for ((j = i + 1; j <= loci; j++)); do
      # columns: id is 1, locus l is 2l and 2l + 1
      awk -v a=$((2 * i)) -v b=$((2 * j)) 'NR > 1 {
          x1 = $a; x2 = $(a + 1); y1 = $b; y2 = $(b + 1)
          n1 = (x1 == "0") ? 0 : (x1 in A ? A[x1] : (A[x1] = ++ka))
          n2 = (x2 == "0") ? 0 : (x2 in A ? A[x2] : (A[x2] = ++ka))
          m1 = (y1 == "0") ? 0 : (y1 in B ? B[y1] : (B[y1] = ++kb))
          m2 = (y2 == "0") ? 0 : (y2 in B ? B[y2] : (B[y2] = ++kb))
          print $1, n1, n2, m1, m2
        }' "$file" >"$scratch/pair.txt"
      # (its warning that 16 EM passes did not converge is expected here)
      "$hapdis" "$scratch/pair.txt" >"$scratch/report-$i-$j.txt" 2>/dev/null
    done
  done
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", e - s}'
}

# bench NAME INDIVIDUALS LOCI ALLELES
bench() {
  local name=$1 loci=$3 loop="" t seconds cpu peak before tsec tcpu
  generate "$@"
  if [ "${HAPDIS_BENCH_SKIP_LOOP:-0}" != 1 ]; then loop=$(time_loop "$name" "$loci"); fi
  read -r seconds cpu peak before <<<"$(time_scan "$name" 1)"
  printf '%s (%d pairs), medians of %d runs\n' "$name" $((loci * (loci - 1) / 2)) "$runs"
  if [ -n "$loop" ]; then printf '  loop of hapdis runs      %8.2f s\n' "$loop"; fi
  printf '  hapdis-scan, 1 thread    %8.2f s  cpu %7.2f s  peak %7s MB  load %5s' \
    "$seconds" "$cpu" "$peak" "$before"
  if [ -n "$loop" ]; then awk -v l="$loop" -v s="$seconds" 'BEGIN {printf "  %.1fx the loop", l / s}'; fi
  echo
  for t in "${threads[@]}"; do
    read -r tsec tcpu peak before <<<"$(time_scan "$name" "$t")"
    printf '  hapdis-scan, %2d threads %8.2f s  cpu %7.2f s  peak %7s MB  load %5s' \
      "$t" "$tsec" "$tcpu" "$peak" "$before"
    awk -v one="$seconds" -v s="$tsec" -v t="$t" -v c1="$cpu" -v ct="$tcpu" \
      'BEGIN {printf "  efficiency %.0f %%  cpu x%.2f\n", 100 * one / (t * s), ct / c1}'
  done
}

echo "$(nproc) cores; load average $(cut -d ' ' -f 1-3 /proc/loadavg) (1, 5, 15 minutes) at the start"
bench wide-100000x20 100000 20 50
bench wide-1000x100 1000 100 20
