#!/usr/bin/env bash
# hapdis-scan against PLINK 1.9 on two-allele sites in haplotype blocks
# (bench/generate_two_allele_vcf.py): SAMPLES x SITES, every site paired with
# the 199 after it within 1,000 kb (about 2 million pairs at 10,000 sites),
# BCF and VCF.gz, unphased and phased. Each run is pinned with taskset: one
# thread on one core, then THREADS threads on as many cores on 2 x SITES
# sites for the parallel efficiency T1 / (THREADS x T_THREADS). PLINK reads
# its bed file (made first with --make-bed, not timed). Prints wall times,
# ratios to PLINK, peak memory (/usr/bin/time -v) and how far r2 and |D'|
# are from PLINK's on every pair (unphased only: PLINK estimates haplotypes
# from genotypes whatever the phase).
#
#   bench/plink_ld_bench.sh [HAPDIS_SCAN [SAMPLES SITES [THREADS]]]
#
# Environment: HAPDIS_BENCH_DATA (data and outputs, default bench/data).
set -euo pipefail
cd "$(dirname "$0")/.."
scan=${1:-build/release/hapdis-scan}
samples=${2:-2000}
sites=${3:-10000}
threads=${4:-15}
data=${HAPDIS_BENCH_DATA:-bench/data}
mkdir -p "$data"
[ -x "$scan" ] || { echo "plink_ld_bench.sh: no $scan; build it first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
for tool in plink1.9 bcftools python3 taskset; do
  command -v "$tool" >/dev/null || { echo "plink_ld_bench.sh: needs $tool" >&2; exit 1; }
done
window=(--window-sites 200 --window-kb 1000)
plink_window=(--ld-window 200 --ld-window-kb 1000 --ld-window-r2 0)
# The reduced columns when this hapdis-scan has --columns.
columns=()
if "$scan" --help | grep -q -- '--columns'; then columns=(--columns locus1,locus2,pos1,pos2,r2,dprime); fi

# timed LABEL COMMAND...: runs COMMAND under GNU time; sets wall (s) and rss (MB), prints a row.
timed() {
  local label=$1 log
  shift
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$log")
  rm -f "$log"
  printf '  %-44s %8.2f s %6d MB\n' "$label" "$wall" "$rss"
}

# ratio A B: A / B with two decimals, or n/a when B is 0 (a run below the clock's 10 ms).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }

# inputs N PHASE: the VCF.gz, BCF and PLINK bed of N sites, made once.
inputs() {
  local n=$1 phase=$2 stem="$data/plink-two-allele-${samples}x$1-$2"
  [ -s "$stem.vcf.gz" ] || python3 bench/generate_two_allele_vcf.py "$samples" "$n" "$phase" | bgzip -c >"$stem.vcf.gz"
  [ -s "$stem.bcf" ] || bcftools view -Ob -o "$stem.bcf" "$stem.vcf.gz"
  [ -s "$stem.bed" ] || plink1.9 --vcf "$stem.vcf.gz" --double-id --allow-extra-chr --make-bed --out "$stem" >/dev/null
  echo "$stem"
}

# agreement PLINK_LD HAPDIS_TSV: the largest differences in r2 and |D'| over
# the pairs of both, and the pairs whose values differ at PLINK's 6 digits.
agreement() {
  python3 - "$1" "$2" <<'PY'
import sys
plink, ours = sys.argv[1], sys.argv[2]
ref = {}
with open(plink) as f:
    next(f)
    for line in f:
        x = line.split()
        ref[(x[2], x[5])] = (float(x[6]), float(x[7]))
with open(ours) as f:
    head = f.readline().rstrip('\n').split('\t')
    col = {name: k for k, name in enumerate(head)}
    got = {}
    for line in f:
        x = line.rstrip('\n').split('\t')
        if 'r2' in col:
            r2, dp = x[col['r2']], x[col['dprime']]
            r2 = float('nan') if r2 == 'NA' else float(r2)
            dp = float('nan') if dp == 'NA' else abs(float(dp))
        else:  # a 2 x 2 pair: phi = |r|, global D' = |D'|
            phi, gd = x[col['phi']], x[col['global_dprime']]
            r2 = float('nan') if phi == 'NA' else float(phi) ** 2
            dp = float('nan') if gd == 'NA' else float(gd)
        got[(x[col['locus1']], x[col['locus2']])] = (r2, dp)
common = ref.keys() & got.keys()
dr = max((abs(ref[k][0] - got[k][0]) for k in common), default=0)
dd = max((abs(ref[k][1] - got[k][1]) for k in common), default=0)
six = lambda v: float('%.6g' % v)
off = sum(1 for k in common if six(got[k][0]) != ref[k][0] or six(got[k][1]) != ref[k][1])
print('  agreement: %d pairs (PLINK %d, hapdis %d); largest |r2 diff| %.3g, |D\' diff| %.3g; %d differ at 6 digits'
      % (len(common), len(ref), len(got), dr, dd, off))
PY
}

echo "hapdis-scan $("$scan" --version | head -1), $(plink1.9 --version | head -1); $samples samples, windows of 200 sites / 1000 kb"
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load: $(cut -d' ' -f1-3 /proc/loadavg)"
for phase in unphased phased; do
  stem=$(inputs "$sites" "$phase")
  echo "== $phase, $sites sites, 1 thread (core 0)"
  timed "plink1.9 --r2 dprime --threads 1 (bed)" taskset -c 0 plink1.9 --bfile "$stem" --r2 dprime "${plink_window[@]}" \
    --threads 1 --allow-extra-chr --out "$stem.plink"
  plink_wall=$wall plink_rss=$rss
  for input in "$stem.bcf" "$stem.vcf.gz"; do
    if [ ${#columns[@]} -gt 0 ]; then
      timed "hapdis-scan ${input##*.} --columns ...r2,dprime" taskset -c 0 "$scan" "$input" "${window[@]}" "${columns[@]}" -t 1 -q -o "$stem.hapdis-r2.tsv"
      printf '    %s x PLINK time, %s x its memory\n' "$(ratio "$wall" "$plink_wall")" "$(ratio "$rss" "$plink_rss")"
    fi
    timed "hapdis-scan ${input##*.} default columns" taskset -c 0 "$scan" "$input" "${window[@]}" -t 1 -q -o "$stem.hapdis.tsv"
    printf '    %s x PLINK time, %s x its memory\n' "$(ratio "$wall" "$plink_wall")" "$(ratio "$rss" "$plink_rss")"
  done
  [ "$phase" = unphased ] && agreement "$stem.plink.ld" "$stem.hapdis.tsv"
  [ "$phase" = unphased ] && [ ${#columns[@]} -gt 0 ] && agreement "$stem.plink.ld" "$stem.hapdis-r2.tsv"

  large=$(inputs $((2 * sites)) "$phase")
  echo "== $phase, $((2 * sites)) sites, 1 and $threads threads"
  # Default columns, and the reduced ones when there are.
  for selection in default reduced; do
    chosen=()
    if [ $selection = reduced ]; then
      [ ${#columns[@]} -gt 0 ] || continue
      chosen=("${columns[@]}")
    fi
    timed "hapdis-scan bcf $selection columns -t 1 (core 0)" taskset -c 0 "$scan" "$large.bcf" "${window[@]}" \
      ${chosen[@]+"${chosen[@]}"} -t 1 -q -o "$large.hapdis-1.tsv"
    one=$wall
    timed "hapdis-scan bcf $selection columns -t $threads (cores 0-$((threads - 1)))" taskset -c "0-$((threads - 1))" \
      "$scan" "$large.bcf" "${window[@]}" ${chosen[@]+"${chosen[@]}"} -t "$threads" -q -o "$large.hapdis-$threads.tsv"
    printf '    parallel efficiency %s\n' "$(ratio "$one" "$(awk -v t="$threads" -v w="$wall" 'BEGIN { print t * w }')")"
    cmp -s "$large.hapdis-1.tsv" "$large.hapdis-$threads.tsv" ||
      { echo "plink_ld_bench.sh: 1 and $threads threads wrote different tables" >&2; exit 1; }
    rm -f "$large.hapdis-1.tsv" "$large.hapdis-$threads.tsv"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
