# Sourced by the benchmark scripts. measure LABEL COMMAND...: runs COMMAND once
# under GNU time and prints one row of a table: LABEL (padded to
# $measure_width, default 58), the wall time in seconds and the peak resident
# memory in MB. A failing command ends the script with its messages.
measure() {
  local label=$1
  shift
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$log")
  printf "%-${measure_width:-58}s %8.2f %12s\n" "$label" "$wall" "$rss"
  rm -f "$log"
}
