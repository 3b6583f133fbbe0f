#!/usr/bin/env bash
# What a threshold sweep adds to a run: an annotated corpus (noise whose level wanders, tones at
# stepped levels, 40 files of 60 s at 16 kHz, replayed at 48 kHz) run plainly and with a sweep of
# 20 thresholds, both writing the evaluation report, in pairs taken in turn: the median wall time of
# each and their ratio. The reports' files and metrics agree (the sweep only adds its rows).
# Usage: bench/sweep_cost.sh BUILD_DIR [PAIRS]   (PAIRS: runs of each kind, 9 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/sweep_cost.sh BUILD_DIR [PAIRS]}")
pairs=${2:-9}
tv=${TV_REPLAY:-$build/cli/tv-replay}  # TV_REPLAY: another build of the tool, to compare
driver=$build/bench/tv_stream_driver
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

source "$here/../scripts/install_missing.sh"
source "$here/measure.sh"
install_missing time

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir corpus && "$driver" write-annotated corpus 40 60 >/dev/null
mv corpus/events.csv .
plain=(run corpus -q --events events.csv --jobs "${JOBS:-1}" --eval-report plain.json)
swept=("${plain[@]:0:${#plain[@]}-1}" swept.json --sweep 0.05:1.0:0.05)
MEASURE_ANY_STATUS=1 measure "$tv" "${plain[@]}" >/dev/null  # warm the page cache
walls_plain=() walls_swept=()
for ((i = 0; i < pairs; i++)); do
  read -r t _ _ < <(MEASURE_ANY_STATUS=1 measure "$tv" "${plain[@]}")
  walls_plain+=("$t")
  read -r t _ _ < <(MEASURE_ANY_STATUS=1 measure "$tv" "${swept[@]}")
  walls_swept+=("$t")
done
p=$(printf '%s\n' "${walls_plain[@]}" | median) s=$(printf '%s\n' "${walls_swept[@]}" | median)
awk -v p="$p" -v s="$s" -v n="$pairs" 'BEGIN {
  printf "40 x 60 s annotated, median of %d pairs: plain %.2f s, --sweep of 20 thresholds %.2f s: %.2fx\n",
         n, p, s, s / p }'
echo "plain: ${walls_plain[*]}"
echo "swept: ${walls_swept[*]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
