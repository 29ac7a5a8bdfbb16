#!/usr/bin/env bash
# Whole-run benchmark of hapdis against the straightforward baseline
# (hapdis_baseline: getline + sscanf reader, EM over every cell in every pass),
# and for the genotype table also against the baseline with the table read by
# fscanf (hapdis_baseline --fscanf), the faster of the two simple readers.
#
#   bench/run_bench.sh [--micro]   from the root of a clone, or from anywhere
#
# Builds the release binaries with the benchmarks, writes the large inputs if
# they are missing, checks that both programs print the same bytes on every
# input (standard output with its "Running on" time line masked, standard
# error, exit status), times whole runs (the median of several, the two
# programs taking turns) and measures peak memory, and prints one line per
# input. With --micro it then runs the Google Benchmark micro-benchmarks of
# the reader, the EM and the global measures.
#
# Environment: HAPDIS_BENCH_BUILD (build folder, default build/release),
# HAPDIS_BENCH_DATA (input folder, default bench/data, ignored by git),
# HAPDIS_BENCH_RUNS (timed runs per program and input, default 5),
# HAPDIS_BENCH_CPU (a processor to run both programs on, default none).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C  # a point in $EPOCHREALTIME and in awk's numbers

build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}
runs=${HAPDIS_BENCH_RUNS:-5}
# Both programs on one processor, when HAPDIS_BENCH_CPU names it.
pin=""
if [ -n "${HAPDIS_BENCH_CPU:-}" ]; then pin="taskset -c $HAPDIS_BENCH_CPU "; fi
inputs=(records-1m-50 records-10m-10 table-1275 haplotypes-50)

install_packages() {
  [ "$(id -u)" = 0 ] || { echo "run_bench.sh: please install: $*" >&2; return 1; }
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  install_packages "${missing[@]}"
fi

echo "== building the release binaries in $build"
cmake --preset release -B "$build" -DHAPDIS_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target hapdis hapdis_baseline generate_inputs hapdis_microbench >/dev/null
hapdis=$build/hapdis
baseline=$build/bench/hapdis_baseline

mkdir -p "$data"
for name in "${inputs[@]}"; do
  if [ ! -s "$data/$name.txt" ]; then
    echo "== writing the inputs into $data"
    "$build/bench/generate_inputs" "$data"
    break
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a program on an input; its output, masked, goes to $scratch/NAME.
capture() {
  local program=$1 input=$2 out=$3
  local status=0
  $program "$input" >"$out.raw" 2>"$out.err" </dev/null || status=$?
  sed 's/^Running on .*/Running on (time)/' "$out.raw" >"$out"
  echo "status $status" >>"$out"
  cat "$out.err" >>"$out"
  rm -f "$out.raw" "$out.err"
}

# The median wall times, in seconds, of two programs on an input: one warm-up
# run each, then $runs runs of each taken in turn, so that a machine that is
# slower for a while (a shared virtual machine often is) slows both alike.
# Prints the two medians.
median_times() {
  local first=$1 second=$2 input=$3
  local k start end
  $first "$input" >/dev/null 2>&1 </dev/null || true
  $second "$input" >/dev/null 2>&1 </dev/null || true
  : >"$scratch/first.times"
  : >"$scratch/second.times"
  for ((k = 0; k < runs; k++)); do
    start=$EPOCHREALTIME
    $first "$input" >/dev/null 2>&1 </dev/null || true
    end=$EPOCHREALTIME
    echo "$start $end" >>"$scratch/first.times"
    start=$EPOCHREALTIME
    $second "$input" >/dev/null 2>&1 </dev/null || true
    end=$EPOCHREALTIME
    echo "$start $end" >>"$scratch/second.times"
  done
  local file
  for file in "$scratch/first.times" "$scratch/second.times"; do
    awk '{ print $2 - $1 }' "$file" | sort -g |
      awk '{ t[NR] = $1 } END { printf "%s ", t[int((NR + 1) / 2)] }'
  done
  echo
}

# Peak resident memory in MB.
peak_memory() {
  /usr/bin/time -f %M -o "$scratch/memory" $1 "$2" >/dev/null 2>&1 </dev/null || true
  awk '{ printf "%.1f", $1 / 1024 }' "$scratch/memory"
}

echo "== $(nproc) cores; median of $runs runs per program and input"
printf '%-16s %10s %10s %8s %12s %12s  %s\n' input hapdis baseline ratio "hapdis MB" "baseline MB" output
failed=0
for name in "${inputs[@]}"; do
  input=$data/$name.txt
  capture "$hapdis" "$input" "$scratch/$name.hapdis"
  capture "$baseline" "$input" "$scratch/$name.baseline"
  if cmp -s "$scratch/$name.hapdis" "$scratch/$name.baseline"; then
    same=identical
  else
    same=DIFFERENT
    failed=1
  fi
  read -r fast slow < <(median_times "$pin$hapdis" "$pin$baseline" "$input")
  ratio=$(awk -v a="$fast" -v b="$slow" 'BEGIN { printf "%.1fx", b / a }')
  printf '%-16s %9.3fs %9.3fs %8s %12s %12s  %s\n' "$name" "$fast" "$slow" "$ratio" \
    "$(peak_memory "$hapdis" "$input")" "$(peak_memory "$baseline" "$input")" "$same"
  if [[ $name == table-* ]]; then
    # The second yardstick: the baseline with the table read by fscanf.
    strong="$baseline --fscanf"
    capture "$strong" "$input" "$scratch/$name.fscanf"
    cmp -s "$scratch/$name.hapdis" "$scratch/$name.fscanf" || { same=DIFFERENT; failed=1; }
    read -r fast slow < <(median_times "$pin$hapdis" "$pin$strong" "$input")
    ratio=$(awk -v a="$fast" -v b="$slow" 'BEGIN { printf "%.1fx", b / a }')
    printf '%-16s %9.3fs %9.3fs %8s %12s %12s  %s\n' "  vs fscanf" "$fast" "$slow" "$ratio" "" \
      "$(peak_memory "$strong" "$input")" "$same"
  fi
done

if [ "${1:-}" = --micro ]; then
  echo "== micro-benchmarks"
  "$build/bench/hapdis_microbench"
else
  echo "== micro-benchmarks: bench/run_bench.sh --micro, or $build/bench/hapdis_microbench"
fi
exit $failed
