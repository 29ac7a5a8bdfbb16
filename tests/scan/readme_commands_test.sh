#!/usr/bin/env bash
# The command lines of the documentation run as shown. Every line of a code
# block (fenced, or indented by four spaces) of README.md and docs/*.md that
# runs hapdis or hapdis-scan (under any path, after a "$ " prompt, within a
# chain of && or |) is run with the built programs in a temporary folder that
# holds copies of examples/ and tests/data/, each document's commands in order,
# so that a command may read what an earlier one wrote. The rule:
#
# - A command whose files all exist there (shipped files, or outputs of an
#   earlier command) must exit 0.
# - A command that names files a user would have (calls.vcf.gz, FILE, DATA) is
#   run with each such input replaced by a shipped file of the same kind: a
#   VCF/BCF name by tests/data/vcf/calls.vcf.gz, the table of `plot` by a pairs
#   or alleles table of examples/hla-families.pop, the shards of `merge` by two
#   shards of it, --pairs and --samples files by small ones, any other input by
#   examples/hla-families.pop (hapdis's by examples/haplotypes-2x2.txt). Its
#   options are as shown, so it must parse: exit 2 (a bad command line) fails,
#   as does a crash; exit 1 (the data need not fit the options) passes.
#   Appending --help instead would not do: CLI11 honours --help before it
#   reports an unexpected argument.
# - In a synopsis, [options] is dropped and the brackets of [-o FILE] removed.
# - Lines of scripts (with $variables, as in docs/cluster.md's recipes, which
#   tests/cluster runs) and output lines ("hapdis-scan: 12 pairs ...") are not
#   commands.
#
#   readme_commands_test.sh HAPDIS HAPDIS_SCAN SOURCE_DIR
set -u
hapdis=$1
scan=$2
source_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The commands of one document, one a line: WHERE, a tab, the words quoted for
# the shell, a tab and the file that standard output goes to (or -).
extract() {
  python3 - "$1" <<'EOF'
import re
import shlex
import sys

path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")
code = []  # (line number, text) of code-block lines
fence = None
previous_blank = True
in_indented = False
for number, line in enumerate(lines, 1):
    stripped = line.strip()
    if fence is not None:
        if stripped.startswith(fence):
            fence = None
        else:
            code.append((number, line))
        continue
    match = re.match(r"^\s{0,3}(```+|~~~+)", line)
    if match:
        fence = match.group(1)
        in_indented = False
        continue
    if line.startswith("    ") and (previous_blank or in_indented) and stripped:
        in_indented = True
        code.append((number, line[4:]))
    elif stripped:
        in_indented = False
    previous_blank = not stripped

# Joins lines continued with a backslash.
joined = []
pending = None
for number, text in code:
    if pending is not None:
        pending = (pending[0], pending[1] + " " + text.strip())
    else:
        pending = (number, text.strip())
    if pending[1].endswith("\\"):
        pending = (pending[0], pending[1][:-1])
        continue
    joined.append(pending)
    pending = None

programs = {"hapdis", "hapdis-scan"}
for number, text in joined:
    if text.startswith("$ "):
        text = text[2:]
    if "$" in text or "`" in text:
        continue  # a line of a script
    try:
        lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|<>")
        lexer.whitespace_split = True
        words = list(lexer)
    except ValueError:
        continue
    segments, current = [], []
    for word in words:
        if word in ("&&", "||", ";", "|", "&"):
            segments.append(current)
            current = []
        else:
            current.append(word)
    segments.append(current)
    for segment in segments:
        if not segment or segment[0].rsplit("/", 1)[-1] not in programs:
            continue
        out = "-"
        args = []
        k = 0
        while k < len(segment):
            word = segment[k]
            if word in (">", ">>") and k + 1 < len(segment):
                out = segment[k + 1]
                k += 2
                continue
            if word in ("<", "2>") and k + 1 < len(segment):
                k += 2
                continue
            if re.fullmatch(r"\[(options|OPTIONS)(\.\.\.)?\]|\.\.\.", word):
                k += 1
                continue
            args.append(word.replace("[", "").replace("]", ""))
            k += 1
        args[0] = args[0].rsplit("/", 1)[-1]
        print(f"{path}:{number}\t{shlex.join(args)}\t{out}")
EOF
}

# The options that take no value, from --help: a name with no type after it.
flags_of() {
  "$@" --help | sed -nE 's/^ +((-[A-Za-z],)?--[a-z-]+)  .*/\1/p' | tr ',' '\n'
}
scan_flags=$(flags_of "$scan")
plot_flags=$(flags_of "$scan" plot)
is_flag() { grep -qxF -- "$2" <<<"$1"; }

# A name that stands for a file: a word with a dot and an extension, a path, or
# a placeholder in capitals (FILE, DATA).
looks_like_file() { [[ $1 =~ \.[A-Za-z][A-Za-z0-9]*$ || $1 == */* || $1 =~ ^[A-Z][A-Z_0-9]*$ ]]; }

cp -r "$source_dir/examples" "$work/examples"
mkdir -p "$work/tests" "$work/made"
cp -r "$source_dir/tests/data" "$work/tests/data"
(
  cd "$work" || exit 1
  "$scan" -q examples/hla-families.pop -o made/pairs.tsv -a made/alleles.tsv &&
    "$scan" -q examples/hla-families.pop --shard 1/2 -o made/pairs.1.tsv -a made/alleles.1.tsv &&
    "$scan" -q examples/hla-families.pop --shard 2/2 -o made/pairs.2.tsv -a made/alleles.2.tsv &&
    printf 'a c\nb d\n' >made/pairs.txt && printf 'a\nb\n' >made/samples.txt
) || fail "the shipped files to stand in for a user's could not be made"

documents=("$source_dir/README.md")
for doc in "$source_dir"/docs/*.md; do [ -e "$doc" ] && documents+=("$doc"); done
commands=0
ran=0
for doc in "${documents[@]}"; do
  name=$(basename "$doc" .md)
  mkdir -p "$work/$name"
  cp -r "$work/examples" "$work/tests" "$work/made" "$work/$name/"
  while IFS=$'\t' read -r where quoted out; do
    eval "words=($quoted)"
    program=${words[0]}
    args=("${words[@]:1}")
    binary=$scan
    [ "$program" = hapdis ] && binary=$hapdis
    sub=scan
    [ "$program" = hapdis-scan ] && [ "${args[0]:-}" = plot ] && sub=plot
    [ "$program" = hapdis-scan ] && [ "${args[0]:-}" = merge ] && sub=merge
    flags=$scan_flags
    [ $sub = plot ] && flags=$plot_flags
    replaced=0
    shards_given=0
    run_args=()
    previous=""
    for arg in "${args[@]}"; do
      new=$arg
      if [ "$program" = hapdis-scan ] && [ "$previous" = "" ] && [ $sub != scan ]; then
        : # the subcommand's name
      elif [[ $arg != -* ]] && looks_like_file "$arg" && [ ! -e "$work/$name/$arg" ]; then
        case $previous in
          -o | --output | -a | --alleles)
            # An output: its folder is made.
            mkdir -p "$work/$name/$(dirname "$arg")" ;;
          --pairs) new=made/pairs.txt replaced=1 ;;
          --samples) new=made/samples.txt replaced=1 ;;
          -*)
            if [ "$previous" = --phased ] || is_flag "$flags" "$previous"; then previous=""; fi
            [ -n "$previous" ] && replaced=1  # another option's value, left as shown
            ;;
        esac
        if [ "$new" = "$arg" ] && { [[ $previous != -* ]] || [ -z "$previous" ]; }; then
          replaced=1
          if [ "$program" = hapdis ]; then
            new=examples/haplotypes-2x2.txt
          elif [ $sub = plot ]; then
            new=made/pairs.tsv
            [[ $arg == *allele* ]] && new=made/alleles.tsv
          elif [ $sub = merge ]; then
            new=made/pairs.1.tsv
            if [ "$shards_given" -eq 0 ]; then run_args+=(made/pairs.2.tsv); fi
            shards_given=1
          elif [[ $arg =~ \.(vcf|vcf\.gz|bcf)$ ]]; then
            new=tests/data/vcf/calls.vcf.gz
          else
            new=examples/hla-families.pop
          fi
        fi
      fi
      run_args+=("$new")
      previous=$arg
    done
    commands=$((commands + 1))
    target=/dev/null
    [ "$out" != - ] && target=$out
    (cd "$work/$name" && "$binary" "${run_args[@]}" >"$target" 2>"$work/err")
    status=$?
    shown="$program ${args[*]}"
    if [ "$replaced" -eq 0 ]; then
      ran=$((ran + 1))
      [ "$status" -eq 0 ] || fail "$where: $shown: exit $status, expected 0 ($(head -c 300 "$work/err"))"
    elif [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
      fail "$where: $shown (run as ${run_args[*]}): exit $status, expected it to parse ($(head -c 300 "$work/err"))"
    fi
    echo "$where: exit $status: $shown$([ "$replaced" -eq 1 ] && echo " (as: ${run_args[*]})")"
  done < <(extract "$doc")
done

# The documentation shows commands on shipped files: none found means the
# extraction broke.
[ "$ran" -gt 0 ] || fail "no command on shipped files found in ${documents[*]}"
if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s) among $commands commands"
  exit 1
fi
echo "$commands commands of the documentation ran as shown ($ran on shipped files)"
