# Sourced by the VCF benchmarks from the repository's root, after they set
# $build (the build folder).

# need_tools SCRIPT COMMAND:PACKAGE...: installs the Debian packages of the
# commands that are missing when run as root, else names them and ends SCRIPT.
need_tools() {
  local script=$1
  shift
  local missing=() tool
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool#*:}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" = 0 ] || { echo "$script: please install: ${missing[*]}" >&2; exit 1; }
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_targets TARGET...: the release build with the benchmark programs.
build_targets() {
  echo "== building the release binaries in $build"
  cmake --preset release -B "$build" -DHAPDIS_BENCH=ON >/dev/null
  cmake --build "$build" -j 4 --target "$@" >/dev/null
}

# time_run COMMAND...: runs COMMAND once under GNU time and sets run_wall (in
# seconds) and run_rss (peak resident memory, in MB). A failing command ends
# the script with its messages.
time_run() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  run_wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log")
  run_rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$log")
  rm -f "$log"
}

# measure LABEL COMMAND...: one row of a table: LABEL (padded to
# $measure_width, default 58), the wall time and the peak memory.
measure() {
  local label=$1
  shift
  time_run "$@"
  printf "%-${measure_width:-58}s %8.2f %12s\n" "$label" "$run_wall" "$run_rss"
}
