#!/usr/bin/env bash
# hapdis-scan as a user runs it: exit statuses, messages, the files it leaves,
# and the same bytes for every thread count and output form.
#
#   cli_test.sh HAPDIS_SCAN EXAMPLES_DIR
set -u
scan=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS STDERR_PATTERN -- ARGS...: the exit status and a line of standard error.
expect() {
  local status=$1 pattern=$2
  shift 3
  "$scan" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "hapdis-scan $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  if [ -n "$pattern" ] && ! grep -q -- "$pattern" "$work/err"; then
    fail "hapdis-scan $*: standard error lacks '$pattern': $(head -c 300 "$work/err")"
  fi
}

pop=$examples/hla-families.pop

# Help and version on standard output, status 0.
"$scan" --help >"$work/help" 2>&1 || fail "--help exited non-zero"
grep -q -- "--group-col" "$work/help" || fail "--help does not list --group-col"
grep -q -- "^Exit status: 0 " "$work/help" || fail "--help does not give the exit statuses"
"$scan" --version >"$work/version" || fail "--version exited non-zero"
grep -qE '^hapdis-scan [0-9]' "$work/version" || fail "--version printed: $(cat "$work/version")"

# A bad command line: status 2.
expect 2 "" -- --no-such-option "$pop"
expect 2 "" -- "$pop" --format xml
expect 2 "" -- "$pop" --threads 0
# --partial needs the converged EM.
expect 2 '^hapdis-scan: --partial needs --em converge' -- "$pop" --partial --em legacy
# A compound locus A~B: estimated jointly, so the converged EM; never paired with one of its
# own loci; its parts name loci of the input.
expect 2 '^hapdis-scan: the compound locus a~b needs --em converge' -- "$pop" --loci a~b,drb1 --em legacy
expect 2 "^hapdis-scan: --loci: no locus nosuch (of the compound locus a~nosuch~b) in $pop; its loci are a, c, b, drb1$" -- "$pop" --loci a~nosuch~b,drb1
# Its haplotypes are those the genotypes allow, not every combination of its loci's alleles
# (a, b and c have more than 1024), and are refused before any work when they could not be held:
# an individual with an allele of l1 of its own, untyped at l2 to l6, agrees with no one typed
# there, so its allele goes on with every allele of each (40^5 haplotypes).
"$scan" "$pop" --loci a~b~c,drb1 -q -o "$work/abc.tsv" || fail "the compound locus a~b~c exited non-zero"
[ "$(cut -f11 "$work/abc.tsv" | sed -n 2p)" -gt 1 ] 2>/dev/null || fail "a~b~c x drb1: k1 is $(cut -f11 "$work/abc.tsv" | sed -n 2p)"
awk 'BEGIN { printf "id"; for (l = 1; l <= 6; l++) printf "\tl%d_1\tl%d_2", l, l; print ""
             for (j = 1; j <= 40; j++) { printf "s%d", j; for (l = 1; l <= 6; l++) printf "\t%d\t%d", j, j % 40 + 1; print "" }
             printf "p"; for (l = 1; l <= 6; l++) printf "\t%s\t%s", l == 1 ? 41 : 0, l == 1 ? 41 : 0; print "" }' >"$work/wide.tsv"
expect 1 '^hapdis-scan: --loci: the compound locus l1~l2~l3~l4~l5~l6 would have [0-9]* haplotypes that its individuals.* genotypes allow at its loci l1, l2, l3, l4, l5, l6; at most 4194304' \
  -- "$work/wide.tsv" --loci l1~l2~l3~l4~l5~l6,l1
printf 'a~b a\n' >"$work/own.pairs"
expect 1 'pairs a compound locus with one of its own loci' -- "$pop" --pairs "$work/own.pairs"
# Its pairs, with --partial and permutations, are the same bytes on one thread and on three,
# the pairs table and the alleles table, and the compound locus comes first in its pairs.
for t in 1 3; do
  "$scan" "$pop" --group-col populat --loci a~b,drb1,c --partial --permutations 20 -t $t -o "$work/compound$t.tsv" \
    -a "$work/compound-alleles$t.tsv" -q || fail "compound loci on $t threads exited non-zero"
done
cmp -s "$work/compound1.tsv" "$work/compound3.tsv" || fail "compound pairs differ between 1 and 3 threads"
for k in 1 2; do
  "$scan" "$pop" --group-col populat --loci a~b,drb1,c --partial --permutations 20 --shard $k/2 \
    -o "$work/compound-shard$k.tsv" -q || fail "compound loci, shard $k/2, exited non-zero"
done
"$scan" merge -o "$work/compound-merged.tsv" "$work/compound-shard1.tsv" "$work/compound-shard2.tsv" 2>/dev/null &&
  cmp -s "$work/compound1.tsv" "$work/compound-merged.tsv" || fail "compound pairs differ when split into two shards"
cmp -s "$work/compound-alleles1.tsv" "$work/compound-alleles3.tsv" || fail "compound alleles differ between 1 and 3 threads"
[ "$(cut -f1,2 "$work/compound1.tsv" | grep -c '^a~b	')" -eq 4 ] || fail "a~b is not the first locus of its 4 pairs"
perm_n=$(head -1 "$work/compound1.tsv" | tr '\t' '\n' | grep -n '^perm_n$' | cut -d: -f1)
[ -n "$perm_n" ] && [ "$(cut -f"$perm_n" "$work/compound1.tsv" | grep -c '^20$')" -ge 4 ] ||
  fail "the compound pairs were not permuted 20 times: $(cut -f1,2,"${perm_n:-1}" "$work/compound1.tsv" | head -5)"
expect 2 "" --
# Two tables into one place, an option that needs another, a clear range.
expect 2 "both name standard output" -- "$pop" -a -
expect 2 "both name standard output" -- "$pop" -o - -a -
expect 2 "both name $work/same.tsv" -- "$pop" -o "$work/same.tsv" -a "$work/same.tsv"
expect 2 "both name $work/same.tsv" -- "$pop" -o "$work/same.tsv" -a "$work/./same.tsv"
cd "$work" && expect 2 "both name same.tsv" -- "$pop" -o same.tsv -a ./same.tsv && cd - >/dev/null
[ ! -e "$work/same.tsv" ] || fail "a refused command line wrote $work/same.tsv"
expect 2 "em-tol: 0 is not a positive number" -- "$pop" --em-tol 0
expect 2 "em-tol: -1e-3 is not a positive number" -- "$pop" --em-tol -1e-3

# Bad input: status 1, a message that names what is wrong.
expect 1 "no-such-file.tsv" -- "$work/no-such-file.tsv"
# --loci naming a locus the data do not hold is a bad command line, as
# --loci naming one locus is (and as plot's --group naming no group is).
expect 2 "^hapdis-scan: --loci: no locus DQB1 in $pop; its loci are a, c, b, drb1$" -- "$pop" --loci a,DQB1
# Of a data set of many loci the message names the first twenty and counts the rest.
awk 'BEGIN { OFS = "\t"; printf "id"; for (l = 1; l <= 30; l++) printf "\tl%d_1\tl%d_2", l, l; print ""
             for (i = 0; i < 4; i++) { printf "i%d", i; for (l = 1; l <= 30; l++) printf "\t1\t2"; print "" } }' \
  >"$work/thirty.tsv"
expect 2 "^hapdis-scan: --loci: no locus l31 in $work/thirty.tsv; its loci are l1, l2, l3, l4, l5, l6, l7, l8, l9, l10, l11, l12, l13, l14, l15, l16, l17, l18, l19, l20 and 10 more$" \
  -- "$work/thirty.tsv" --loci l1,l31 -q
printf 'a c\nb\n' >"$work/pairs"
expect 1 "pairs line 2" -- "$pop" --pairs "$work/pairs"
expect 1 "" -- "$pop" --group-col Population

# A remote input goes to htslib's plugin for its protocol, which calls htslib
# back: on a local port where nothing listens the message is the connection's,
# not an unknown protocol (as when the plugin registered with another copy of
# htslib than the program's). Where no such plugin is installed, not checked;
# a proxy of the environment is not asked.
if ls /usr/lib/*/htslib/hfile_libcurl.so >/dev/null 2>&1; then
  no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 expect 1 "cannot open" -- "https://127.0.0.1:9/remote.vcf.gz" -q
  if grep -q -e "Protocol not supported" -e "scheme handler" "$work/err"; then
    fail "an https input did not reach htslib's plugin: $(head -c 300 "$work/err")"
  fi
fi

# A --pairs file that names a locus with itself, or a pair twice (in either
# order), is refused with its line: the run would silently analyse less than listed.
pairs_cases=(
  "a a|pairs line 1: \"a a\" pairs locus a with itself; expected two different loci"
  "a c\nb drb1\nc a|pairs line 3: the pair c, a is listed already on line 1; expected each pair once"
  "a c\n\na\tc|pairs line 3: the pair a, c is listed already on line 1"
  "b drb1\ndrb1,drb1|pairs line 2: \"drb1 drb1\" pairs locus drb1 with itself"
  "a c\nb DQB1|pairs line 2: no locus DQB1 in $pop; its loci are a, c, b, drb1"
  "a c\na b c|pairs line 2: found \"a b c\"; expected two locus names"
)
for c in "${pairs_cases[@]}"; do
  IFS='|' read -r listed message <<< "$c"
  printf "$listed\n" >"$work/pairs"
  expect 1 "$message" -- "$pop" -q --pairs "$work/pairs" -o "$work/listed.tsv"
  [ ! -e "$work/listed.tsv" ] || fail "--pairs with '$listed' wrote a table"
done

# An output that is an input (the same file by device and inode, also through
# a hard or a symbolic link) is refused before anything is opened for
# writing: status 2, the input unchanged. An output that does not exist yet
# is none of the inputs.
mkdir -p "$work/same"
cp "$pop" "$work/same/victim.pop"
cp "$pop" "$work/same/victim.tsv.partial"
ln "$work/same/victim.pop" "$work/same/hard.pop"
ln -s "$work/same/victim.pop" "$work/same/symbolic.pop"
printf 'a c\n' >"$work/same/pairs.txt"
cp "$pop" "$work/same/shard.tsv.manifest.json"
cp -r "$work/same" "$work/same-before"
v=$work/same/victim.pop
same_cases=(
  "$v -o $v|-o $v is the input $v (the same file); expected another file for the output"
  "$v -o $work/same/hard.pop|-o $work/same/hard.pop is the input $v (the same file)"
  "$v -o $work/same/symbolic.pop|-o $work/same/symbolic.pop is the input $v (the same file)"
  "$work/same/symbolic.pop -o $v|-o $v is the input $work/same/symbolic.pop (the same file)"
  "$v -o $work/same/out.tsv -a $work/same/hard.pop|-a $work/same/hard.pop is the input $v (the same file)"
  "$v --pairs $work/same/pairs.txt -o $work/same/pairs.txt|-o $work/same/pairs.txt is the --pairs file $work/same/pairs.txt"
  "$work/same/victim.tsv.partial -o $work/same/victim.tsv|-o $work/same/victim.tsv (written as $work/same/victim.tsv.partial) is the input $work/same/victim.tsv.partial"
  "$work/same/shard.tsv.manifest.json --shard 1/2 -o $work/same/shard.tsv|the shard manifest $work/same/shard.tsv.manifest.json is the input $work/same/shard.tsv.manifest.json"
)
for c in "${same_cases[@]}"; do
  IFS='|' read -r arguments message <<< "$c"
  # shellcheck disable=SC2086
  expect 2 "hapdis-scan: $message" -- $arguments -q
  for f in victim.pop victim.tsv.partial pairs.txt shard.tsv.manifest.json; do
    cmp -s "$work/same/$f" "$work/same-before/$f" || fail "hapdis-scan $arguments changed $f"
  done
  [ ! -e "$work/same/out.tsv" ] || fail "hapdis-scan $arguments wrote out.tsv"
done
"$scan" "$v" -q -o "$work/same/new.tsv" --pairs "$work/same/pairs.txt" && [ -s "$work/same/new.tsv" ] ||
  fail "a run whose output does not exist yet was refused"

# --pairs: the listed pairs only, in the run's order whichever way a line names them.
printf 'drb1 b\na c\n' >"$work/two-pairs"
"$scan" -q "$pop" --em legacy --pairs "$work/two-pairs" >"$work/two-pairs.tsv" || fail "--pairs run"
[ "$(cut -f1,2 "$work/two-pairs.tsv" | tail -n +2 | tr '\t\n' ' ;')" = "a c;b drb1;" ] ||
  fail "--pairs gave the pairs: $(cut -f1,2 "$work/two-pairs.tsv" | tail -n +2 | tr '\t\n' ' ;')"

# Pairs with nothing to analyse are said so on standard error; the rows stay, NA.
printf 'id\tA_1\tA_2\tB_1\tB_2\tC_1\tC_2\n' >"$work/untyped.tsv"
printf 's%s\t0%s\t02\t01\t03\tNA\tNA\n' 1 1 2 2 3 1 >>"$work/untyped.tsv"
expect 0 "warning: 2 pairs have no individual typed at all four alleles (statistics NA); the first: A, C" -- \
  "$work/untyped.tsv" -q -o "$work/untyped-pairs.tsv"
[ "$(awk -F'\t' 'NR == 1 { for (c = 1; c <= NF; c++) col[$c] = c } { print $col["locus1"], $col["locus2"], $col["n_complete"] }' "$work/untyped-pairs.tsv" | tr '\n' ' ')" = "locus1 locus2 n_complete A B 3 A C 0 B C 0 " ] ||
  fail "pairs of an untyped locus: $(cat "$work/untyped-pairs.tsv")"
printf 'id A_1 A_2 B_1 B_2\ns1 01 02 03 04\ns1 01 02 03 04\n' >"$work/twice.tsv"
expect 0 "twice.tsv: 1 identifier is given to more than one row" -- "$work/twice.tsv" -q -o "$work/twice-pairs.tsv"
printf 'id A_1 A_2\ns1 01 02\n' >"$work/one-locus.tsv"
expect 0 "warning: no pair of loci to analyse: $work/one-locus.tsv has 1 locus (A)" -- "$work/one-locus.tsv" -q
expect 2 "--loci names 1 locus (a); expected at least two" -- "$pop" --loci a,a
: >"$work/no-pairs"
expect 1 "$work/no-pairs: no pair listed; expected two locus names a line" -- "$pop" --pairs "$work/no-pairs" -q

# A failed run leaves no output file, and a write that fails is not a success.
expect 2 "no locus" -- "$pop" --loci X -o "$work/failed.tsv"
[ ! -e "$work/failed.tsv" ] && [ ! -e "$work/failed.tsv.partial" ] || fail "a failed run left an output file"
expect 1 "cannot write" -- "$pop" -o /dev/full
expect 1 "cannot write" -- "$pop" -o "$work/no-folder/pairs.tsv"

# A table written through a symbolic link lands in the file it names and the
# link stays a link; a descriptor's name (/dev/fd/1 with standard output a
# file) is written as it is, never replaced by a file of that name.
mkdir -p "$work/linked" && echo old >"$work/linked/target.tsv" && ln -s target.tsv "$work/linked/link.tsv"
"$scan" -q "$pop" -o "$work/linked/link.tsv" || fail "-o through a symbolic link exited $?"
[ -L "$work/linked/link.tsv" ] || fail "-o through a symbolic link replaced the link with a file"
head -1 "$work/linked/target.tsv" | grep -q "^locus1" || fail "-o through a symbolic link left its target unwritten"
"$scan" -q "$pop" -o /dev/fd/1 >"$work/fd1.tsv" || fail "-o /dev/fd/1 into a file exited $?"
cmp -s "$work/fd1.tsv" "$work/linked/target.tsv" || fail "-o /dev/fd/1 into a file: not the table"

# --loci takes its names in one argument, comma-separated, so that the input
# and the options after it stay theirs; given twice, it adds the names.
"$scan" -q --loci a,c "$pop" -o "$work/two.tsv" || fail "--loci a,c before the input and -o"
[ "$(wc -l <"$work/two.tsv")" -eq 2 ] || fail "--loci a,c: expected a header and one pair row"
"$scan" -q --loci=a --loci c,b "$pop" -o "$work/three.tsv" || fail "--loci given twice"
[ "$(wc -l <"$work/three.tsv")" -eq 4 ] || fail "--loci a and c,b: expected a header and three pair rows"

# The same bytes for every thread count, standard output or file, plain or compressed.
"$scan" -q "$pop" --group-col populat -t 1 -a "$work/alleles1.tsv" >"$work/pairs1.tsv" || fail "run with 1 thread"
for threads in 2 4 13; do
  "$scan" -q "$pop" --group-col populat -t "$threads" -o "$work/pairs.tsv" -a "$work/alleles.tsv.gz" ||
    fail "run with $threads threads"
  cmp -s "$work/pairs1.tsv" "$work/pairs.tsv" || fail "pairs table differs with $threads threads"
  gzip -dc "$work/alleles.tsv.gz" | cmp -s "$work/alleles1.tsv" - || fail "alleles table differs with $threads threads"
done
[ "$(wc -l <"$work/pairs1.tsv")" -eq 13 ] || fail "expected a header and 12 pair rows (6 pairs x 2 groups)"
"$scan" -q "$pop" -f jsonl -o "$work/pairs.jsonl" || fail "jsonl run"
head -1 "$work/pairs.jsonl" | grep -q '^{"locus1":"a","locus2":"c","group":null,' || fail "jsonl row: $(head -c 200 "$work/pairs.jsonl")"

# The summary line goes to standard error unless --quiet; nothing else does
# when standard error is not a terminal.
"$scan" "$pop" -o "$work/pairs.tsv" 2>"$work/err" || fail "plain run"
grep -q '^hapdis-scan: 6 pairs of 4 loci, 60 individuals' "$work/err" || fail "summary: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "standard error has more than the summary: $(cat "$work/err")"
"$scan" -q "$pop" -o "$work/pairs.tsv" 2>"$work/err"
[ ! -s "$work/err" ] || fail "--quiet printed: $(cat "$work/err")"

# Permutation tests. check_permutations TABLE N H: every analysed row ran at
# most N permutations (exactly N without an adaptive stop, H = 0), and each of
# its p-values is (1 + r) / (perm_n + 1) with r a count (at least H after a stop).
check_permutations() {
  awk -F '\t' -v n="$2" -v h="$3" '
    NR == 1 { for (c = 1; c <= NF; c++) if ($c == "perm_n") first = c; else if ($c ~ /^perm_.*_p$/) p[++k] = c; next }
    $first == "NA" { print "row " NR ": perm_n NA"; bad++; next }
    { m = $first; if (m > n || (h == 0 && m != n) || m < 1) { print "row " NR ": perm_n " m; bad++ }
      if (m < n) stopped++
      for (i = 1; i <= k; i++) {
        if ($p[i] == "NA") continue
        r = $p[i] * (m + 1) - 1
        if (r < -1e-6 || r > m + 1e-6 || (r - int(r + 0.5)) ^ 2 > 1e-12 || (m < n && r < h - 1e-6)) {
          print "row " NR ": p " $p[i] " of " m " permutations"; bad++
        }
      }
    }
    END { if (k != 6) { print k " perm_*_p columns"; bad++ }
          if (h > 0 && stopped == 0) { print "no adaptive stop"; bad++ }
          exit bad > 0 }' "$1"
}
"$scan" -q "$pop" --group-col populat --permutations 60 -t 1 -o "$work/perm1.tsv" || fail "--permutations 60"
check_permutations "$work/perm1.tsv" 60 0 || fail "--permutations 60: perm_n and p-values"
"$scan" -q "$pop" --group-col populat --permutations 60 -t 4 --seed 0 -o "$work/perm4.tsv" || fail "--seed 0"
cmp -s "$work/perm1.tsv" "$work/perm4.tsv" || fail "permutations differ with 4 threads or with --seed 0 given"
"$scan" -q "$pop" --group-col populat --permutations 60 --seed 7 -o "$work/perm7.tsv" || fail "--seed 7"
cmp -s "$work/perm1.tsv" "$work/perm7.tsv" && fail "--seed 7 gives the permutations of seed 0"
"$scan" -q "$pop" --group-col populat --permutations 60 --seed 7 -t 3 | cmp -s "$work/perm7.tsv" - ||
  fail "--seed 7 twice gives other bytes"
# Only the permutation columns depend on --permutations and --seed.
perm_columns=$(head -1 "$work/pairs1.tsv" | tr '\t' '\n' | grep -n '^perm_' | cut -d: -f1 | paste -sd,)
cut -f "$perm_columns" --complement "$work/pairs1.tsv" >"$work/plain.cut"
cut -f "$perm_columns" --complement "$work/perm1.tsv" | cmp -s "$work/plain.cut" - ||
  fail "--permutations changed the columns of the observed data"
cut -f "$perm_columns" "$work/pairs1.tsv" | awk -F '\t' 'NR > 1 { for (c = 1; c <= NF; c++) if ($c != "NA") exit 1 }' ||
  fail "perm_* columns not NA without --permutations"
# An adaptive stop: pairs whose statistics are reached often stop early; c-b
# (in strong LD) never does.
"$scan" -q "$pop" --group-col populat --permutations 3000 --perm-adaptive 4 --perm-starts 5 -o "$work/adaptive.tsv" ||
  fail "--perm-adaptive 4"
check_permutations "$work/adaptive.tsv" 3000 4 || fail "--perm-adaptive 4: perm_n and p-values"
awk -F '\t' 'NR == 1 { for (c = 1; c <= NF; c++) if ($c == "perm_n") col = c; next }
  $1 == "c" && $2 == "b" { seen++; if ($col != 3000) exit 1 } END { exit seen != 2 }' "$work/adaptive.tsv" ||
  fail "--perm-adaptive stopped on the pair in strong LD"

# On a terminal (the pseudo-terminal of script(1)) a progress line counts the
# pairs and the permutations done, and ends with all of them; not with --quiet.
# (The time left shows between the first and the last line, as long as a run
# lasts: see it with a run of some seconds.)
if command -v script >/dev/null 2>&1; then
  on_terminal() { script -qec "$*" /dev/null </dev/null >"$work/terminal" 2>&1; }
  on_terminal "'$scan' '$pop' --permutations 20 --perm-starts 2 -o '$work/terminal.tsv'" || fail "run on a terminal"
  grep -q 'hapdis-scan: 6 of 6 pairs, 120 of 120 permutations, [0-9]*:[0-9][0-9]' "$work/terminal" ||
    fail "no progress of the permutations on a terminal: $(tr '\r' '\n' <"$work/terminal" | head -c 300)"
  on_terminal "'$scan' -q '$pop' --permutations 20 -o '$work/terminal.tsv'" || fail "quiet run on a terminal"
  [ ! -s "$work/terminal" ] || fail "--quiet on a terminal printed: $(head -c 300 "$work/terminal")"
fi

# Bad permutation options: status 2 and a message naming the option.
expect 2 "--permutations" -- "$pop" --permutations -1
expect 2 "--permutations" -- "$pop" --permutations many
expect 2 "--perm-adaptive" -- "$pop" --permutations 10 --perm-adaptive 0
expect 2 "--perm-starts" -- "$pop" --permutations 10 --perm-starts 0
expect 2 "--seed" -- "$pop" --permutations 10 --seed -3
expect 2 "--perm-adaptive needs --permutations" -- "$pop" --perm-adaptive 5
expect 2 "--perm-starts needs --permutations" -- "$pop" --permutations 0 --perm-starts 5
expect 2 "--perm-starts applies to --em converge" -- "$pop" --permutations 10 --perm-starts 5 --em legacy

# --columns: the columns named, in the order given, each cell that of the
# whole table (the q-values too, formed over every pair); the same bytes for
# every thread count. A name that is no column (the message lists them all), a
# name given twice and a q-value without its p-value are a bad command line.
"$scan" -q "$pop" --group-col populat --permutations 20 -t 1 -o "$work/every-column.tsv" || fail "the run with every column"
list=perm_lrt_q,dprime,locus2,locus1,group,lrt_q,lrt_p,perm_lrt_p,r2
"$scan" -q "$pop" --group-col populat --permutations 20 -t 1 --columns "$list" -o "$work/chosen.tsv" ||
  fail "--columns $list ended with status $?"
awk -F'\t' -v list="$list" 'BEGIN { n = split(list, want, ",") }
  NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c }
  { line = ""; for (k = 1; k <= n; k++) line = line (k > 1 ? "\t" : "") $at[want[k]]; print line }' \
  "$work/every-column.tsv" >"$work/chosen-expected.tsv"
[ "$(head -1 "$work/chosen.tsv")" = "$(echo "$list" | tr ',' '\t')" ] || fail "--columns header: $(head -1 "$work/chosen.tsv")"
cmp -s "$work/chosen-expected.tsv" "$work/chosen.tsv" ||
  fail "--columns $list: not the cells of the whole table: $(diff "$work/chosen-expected.tsv" "$work/chosen.tsv" | head -4)"
"$scan" -q "$pop" --group-col populat --permutations 20 -t 4 --columns "$list" | cmp -s "$work/chosen.tsv" - ||
  fail "--columns $list: 4 threads give other bytes"
expect 2 '^hapdis-scan: --columns locus1,lrt_pp: no column "lrt_pp"; expected names among locus1, locus2, group, .*, r2, dprime, global_dprime_range, cramers_v_range, n_partial$' -- "$pop" --columns locus1,lrt_pp
expect 2 "column r2 is named twice" -- "$pop" --columns r2,locus1,r2
expect 2 "lrt_q needs lrt_p" -- "$pop" --columns locus1,lrt_q
expect 2 "an empty column name" -- "$pop" --columns locus1,,locus2

# --min-r2: the rows of the whole table whose r2 reaches it, each as the whole
# table has it (its q-values over every pair, not over the rows written), the
# allele rows of those pairs only, and the summary counting both; the same
# bytes for every thread count.
"$scan" -q "$pop" --group-col populat -t 1 -o "$work/every-pair.tsv" -a "$work/every-pair-alleles.tsv" || fail "the run of every pair"
"$scan" "$pop" --group-col populat -t 1 --min-r2 0.26 -o "$work/min-r2.tsv" -a "$work/min-r2-alleles.tsv" 2>"$work/min-r2.err" ||
  fail "--min-r2 0.26 ended with status $?"
awk -F'\t' 'NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; print; next } $at["r2"] != "NA" && $at["r2"] >= 0.26' \
  "$work/every-pair.tsv" >"$work/min-r2-expected.tsv"
[ "$(wc -l <"$work/min-r2-expected.tsv")" -eq 8 ] || fail "the example has $(($(wc -l <"$work/min-r2-expected.tsv") - 1)) pairs of r2 >= 0.26, expected 7"
cmp -s "$work/min-r2-expected.tsv" "$work/min-r2.tsv" ||
  fail "--min-r2 0.26: not the rows of the whole table: $(diff "$work/min-r2-expected.tsv" "$work/min-r2.tsv" | head -4)"
awk -F'\t' 'NR > 1 { print $1 "\t" $2 "\t" $3 }' "$work/min-r2.tsv" >"$work/min-r2-pairs"
awk -F'\t' 'NR == FNR { kept[$0] = 1; next } FNR == 1 || (($1 "\t" $2 "\t" $3) in kept)' "$work/min-r2-pairs" \
  "$work/every-pair-alleles.tsv" >"$work/min-r2-alleles-expected.tsv"
cmp -s "$work/min-r2-alleles-expected.tsv" "$work/min-r2-alleles.tsv" || fail "--min-r2 0.26: not the allele rows of the pairs written"
grep -q '^hapdis-scan: 12 pairs of 4 loci, 60 individuals, groups: 2, 9 with tied EM maxima (.*), [0-9.]* s; 7 of 12 pairs written (r2 >= 0.26)$' "$work/min-r2.err" ||
  fail "--min-r2 summary: $(cat "$work/min-r2.err")"
"$scan" -q "$pop" --group-col populat -t 4 --min-r2 0.26 | cmp -s "$work/min-r2.tsv" - || fail "--min-r2: 4 threads give other bytes"
expect 2 "--min-r2" -- "$pop" --min-r2 high
expect 2 "--min-r2" -- "$pop" --min-r2 nan
expect 2 "--min-r2 with --shard needs r2 among --columns" -- "$pop" --min-r2 0.2 --shard 1/2 --columns locus1,locus2,group -o "$work/shard.tsv"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "hapdis-scan command line: all checks passed"
