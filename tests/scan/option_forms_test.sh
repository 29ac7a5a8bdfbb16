#!/usr/bin/env bash
# Every form of --phased that the README and --help show: "--phased VALUE",
# "--phased=VALUE" and "--phased" alone (yes), before or after the input,
# gives the tables of the spelled-out --phased=VALUE. Only auto, yes and no are
# taken as its value: "--phased FILE" reads FILE.
#
#   option_forms_test.sh HAPDIS_SCAN VCF_DIR EXAMPLES_DIR
set -u
scan=$1
vcf=$2/phased-str.vcf
pop=$3/hla-families.pop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME ARGS...: the pairs table of hapdis-scan ARGS into $work/NAME.
run() {
  local name=$1
  shift
  "$scan" -q "$@" -o "$work/$name" 2>"$work/err"
  local status=$?
  [ "$status" -eq 0 ] || fail "hapdis-scan $*: exit $status ($(head -c 300 "$work/err"))"
}

for value in auto yes no; do
  run "reference-$value" "$vcf" "--phased=$value"
done
# The phased file's pairs are counted with auto and yes, estimated with no: the
# check below could not tell the forms apart if the tables were the same.
cmp -s "$work/reference-yes" "$work/reference-no" && fail "--phased=yes and --phased=no give the same table"

# FORM EXPECTED: the arguments (the input as IN) and the --phased=VALUE they mean.
cases=(
  "--phased no IN|no"
  "IN --phased no|no"
  "--phased=no IN|no"
  "--phased yes IN|yes"
  "IN --phased yes|yes"
  "--phased IN|yes"
  "IN --phased|yes"
  "--phased auto IN|auto"
  "IN -t 2 --phased --quiet|yes"
)
for entry in "${cases[@]}"; do
  form=${entry%|*} expected=${entry##*|}
  read -r -a words <<<"${form//IN/$vcf}"
  run form "${words[@]}"
  cmp -s "$work/form" "$work/reference-$expected" ||
    fail "hapdis-scan $form: not the table of --phased=$expected"
done

# A wide table: --phased alone before the input reads the input, as --phased=yes.
run table-yes "$pop" --phased=yes
run table-bare --phased "$pop"
cmp -s "$work/table-bare" "$work/table-yes" || fail "hapdis-scan --phased INPUT: not the table of --phased=yes"

# Any other value is refused with status 2.
"$scan" -q "$vcf" --phased=maybe -o "$work/refused" 2>"$work/err"
[ $? -eq 2 ] || fail "--phased=maybe: expected exit status 2"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every --phased form gives the table of its value"
