#!/usr/bin/env bash
# Runs of hapdis-scan that cannot finish: a locus with more alleles than are
# analysed, a pair whose genotype table is too large, a table that cannot be
# written, and too little memory for the threads asked for. Each ends with
# exit status 1 and a message in words, never a crash, and leaves no table
# that looks whole; a shard's manifest says it did not complete and merge
# refuses it.
#
#   failed_runs_test.sh HAPDIS_SCAN DATA_DIR
set -u
scan=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run STATUS PATTERN ARGS...: runs hapdis-scan, checks its exit status and a
# line of standard error, and that the message shows no C++ library text.
run() {
  local status=$1 pattern=$2
  shift 2
  "$scan" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "hapdis-scan $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  grep -q -- "$pattern" "$work/err" || fail "hapdis-scan $*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
  ! grep -qE 'std::|vector|basic_string|terminate|what\(\)' "$work/err" ||
    fail "hapdis-scan $*: C++ library text in the message: $(head -c 300 "$work/err")"
}

# no_tables FILE...: none of the files, nor their partial forms, is left.
no_tables() {
  for file in "$@"; do
    [ ! -e "$file" ] || fail "a failed run left $file"
    [ ! -e "$file.partial" ] || fail "a failed run left $file.partial"
  done
}

# A locus of 100,000 alleles (50,000 individuals, each with two of its own):
# genotype counts pass 2^32, once a crash (exit 139).
awk 'BEGIN { OFS = "\t"; print "id", "a_1", "a_2", "b_1", "b_2"
             for (i = 0; i < 50000; i++) print "i" i, "x" 2 * i, "x" 2 * i + 1, "y" i % 3, "y" (i + 1) % 3 }' \
  >"$work/many.tsv"
run 1 "^hapdis-scan: $work/many.tsv: locus a has 100000 alleles; at most 1024 are analysed$" \
  "$work/many.tsv" -o "$work/many.out.tsv" -q
no_tables "$work/many.out.tsv"

# The same in a VCF, read whole and a window at a time: a record of 1,100 alleles.
awk 'BEGIN { OFS = "\t"; n = 1100
             print "##fileformat=VCFv4.2"; print "##contig=<ID=1>"
             print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
             printf "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT"; for (i = 0; i < 600; i++) printf "\ts%d", i; print ""
             alt = "C"; seq = "C"; for (a = 2; a < n; a++) { seq = seq "C"; alt = alt ",A" seq }
             printf "1\t100\tbig\tA\t%s\t.\tPASS\t.\tGT", alt; for (i = 0; i < 600; i++) printf "\t%d/%d", (2 * i) % n, (2 * i + 1) % n; print ""
             printf "1\t200\tsmall\tA\tC\t.\tPASS\t.\tGT"; for (i = 0; i < 600; i++) printf "\t%d/%d", i % 2, int(i / 2) % 2; print "" }' \
  >"$work/many.vcf"
for window in "" "--window-kb 10"; do
  # shellcheck disable=SC2086
  run 1 "^hapdis-scan: $work/many.vcf: locus big has 1100 alleles; at most 1024 are analysed$" \
    "$work/many.vcf" $window -o "$work/many.vcf.tsv" -q
  no_tables "$work/many.vcf.tsv"
done

# A pair that cannot be analysed: 8,200 individuals, each of a genotype of
# its own at both loci, make a genotype table of 8,200 x 8,200 cells. Its
# row once read 0 individuals in a table that looked whole.
awk 'BEGIN { OFS = "\t"; print "id", "a_1", "a_2", "b_1", "b_2"; n = 0
             for (h = 0; h < 128 && n < 8200; h++) for (l = 0; l <= h && n < 8200; l++) { print "i" n, "a" h, "a" l, "b" h, "b" l; n++ } }' \
  >"$work/wide.tsv"
echo "an earlier run" >"$work/wide.out.tsv"
run 1 "^hapdis-scan: pair a, b was not analysed: its genotype table would have 8200 x 8200 cells" \
  "$work/wide.tsv" -o "$work/wide.out.tsv" -a "$work/wide.alleles.tsv" -q
grep -q "^hapdis-scan: 1 pair was not analysed; no table written$" "$work/err" || fail "no closing line: $(cat "$work/err")"
no_tables "$work/wide.out.tsv" "$work/wide.alleles.tsv"
# As a shard: the manifest says it did not complete, and merge refuses it.
run 1 "was not analysed" "$work/wide.tsv" --shard 1/1 -o "$work/shard.tsv" -a "$work/shard.alleles.tsv" -q
no_tables "$work/shard.tsv" "$work/shard.alleles.tsv"
grep -q '"completed": false' "$work/shard.tsv.manifest.json" ||
  fail "the shard's manifest does not say it did not complete: $(cat "$work/shard.tsv.manifest.json")"
run 1 "of a run that did not complete" merge -o "$work/merged.tsv" "$work/shard.tsv"
no_tables "$work/merged.tsv"

# The tables of a run become final together: an alleles table that cannot be
# written leaves no pairs table either.
pop=$data/hla-demo/hla-demo.tsv
run 1 "cannot write /dev/full" "$pop" -o "$work/pairs.tsv" -a /dev/full -q
no_tables "$work/pairs.tsv"
"$scan" "$pop" --shard 1/1 -o "$work/s1.tsv" -a "$work/s1.alleles.tsv" -q || fail "the shard of hla-demo failed"
run 1 "cannot write /dev/full" merge -o "$work/merged.tsv" -a /dev/full "$work/s1.tsv"
no_tables "$work/merged.tsv"

# Too little memory for 15 threads (their stacks and arenas): each run
# either succeeds, with the tables of one thread, or says it is out of
# memory; never an abort (134) or a crash (139). A run under a sanitizer
# cannot start within the limit and is not judged.
awk 'BEGIN { OFS = "\t"; printf "id"; for (l = 1; l <= 4; l++) printf "\tl%d_1\tl%d_2", l, l; print ""
             srand(7); for (i = 0; i < 30000; i++) { printf "i%d", i
               for (l = 1; l <= 4; l++) printf "\ta%d\ta%d", int(rand() * 8), int(rand() * 8); print "" } }' \
  >"$work/rows.tsv"
judged=0
for input in "$pop" "$work/rows.tsv"; do
  "$scan" "$input" -t 1 -o "$work/one.tsv" -a "$work/one.alleles.tsv" -q || fail "$input on one thread failed"
  for limit in 200000 300000 400000 500000 600000; do
    bash -c 'ulimit -v "$1" && "$2" --version; status=$?; exit $status' _ "$limit" "$scan" >/dev/null 2>&1 || continue
    judged=$((judged + 1))
    (ulimit -v "$limit" && exec "$scan" "$input" -t 15 -o "$work/t15.tsv" -a "$work/t15.alleles.tsv" -q) \
      >/dev/null 2>"$work/err"
    status=$?
    if [ "$status" -eq 0 ]; then
      cmp -s "$work/one.tsv" "$work/t15.tsv" && cmp -s "$work/one.alleles.tsv" "$work/t15.alleles.tsv" ||
        fail "$input under ulimit -v $limit: tables other than those of one thread"
    elif [ "$status" -eq 1 ]; then
      grep -q "out of memory" "$work/err" || fail "$input under ulimit -v $limit: exit 1 with $(head -c 300 "$work/err")"
      no_tables "$work/t15.tsv" "$work/t15.alleles.tsv"
    else
      fail "$input under ulimit -v $limit: exit $status ($(head -c 300 "$work/err"))"
    fi
    rm -f "$work/t15.tsv" "$work/t15.alleles.tsv"
  done
done

[ "$judged" -gt 0 ] || echo "note: $scan cannot start under ulimit -v (a sanitizer build?): the memory limits were not judged"
[ "$failures" -eq 0 ] && echo "all failed-run checks passed"
exit $((failures != 0))
