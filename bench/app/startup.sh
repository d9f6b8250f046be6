#!/usr/bin/env bash
# Start-up of korvane: wall time from exec to the first painted window and
# resident memory (at that paint and 2 s later), each the median of N runs
# under xvfb-run.
#   bench/app/startup.sh [path/to/korvane] [runs]
set -euo pipefail
bin=$(realpath "${1:-build/src/host/korvane}")
runs=${2:-5}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

times=(); rss=(); settled=()
for i in $(seq "$runs"); do
  out=$(xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" bash -c '
      start=$(date +%s%3N)
      KORVANE_STARTUP_PROBE=1 "$1" 2>&1 >/dev/null | grep "^\[startup\]" | sed "s/^/$start /"' _ "$bin")
  t=$(awk '/first paint/ {print $5 - $1}' <<<"$out")
  r=$(awk '/first paint/ {print $7}' <<<"$out")
  s=$(awk '/settled/ {print $5}' <<<"$out")
  [[ -n $t && -n $s ]] || { echo "run $i: no probe output" >&2; echo "$out" >&2; exit 1; }
  echo "run $i: first paint ${t} ms, rss ${r} kB, settled rss ${s} kB"
  times+=("$t"); rss+=("$r"); settled+=("$s")
done
echo "median of $runs: first paint $(printf '%s\n' "${times[@]}" | median) ms," \
     "rss $(printf '%s\n' "${rss[@]}" | median) kB, settled rss $(printf '%s\n' "${settled[@]}" | median) kB"
