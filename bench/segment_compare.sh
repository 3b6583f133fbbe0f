#!/usr/bin/env bash
# One long recording on both cores: a 10-hour 16 kHz file (a 0.2 s tone every second, generated
# here) replayed at 48 kHz with --jobs 1, and with --jobs 2 --segment 600, in pairs taken in turn:
# median wall time, CPU time and peak RSS of each, their ratio, and the reports compared (the same
# triggers, byte for byte). The load average before each pair and after says how busy the machine
# was.
# Usage: bench/segment_compare.sh BUILD_DIR [PAIRS]   (PAIRS: runs of each kind, 5 by default)
# TV_REPLAY=path measures another build of the tool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/segment_compare.sh BUILD_DIR [PAIRS]}")
pairs=${2:-5}
seconds=${SECONDS_OF_AUDIO:-36000}
tv=${TV_REPLAY:-$build/cli/tv-replay}
driver=$build/bench/tv_stream_driver
source "$here/measure.sh"
bench_start
mkdir corpus && "$driver" write corpus/long.wav "$seconds" >/dev/null
one=(run corpus -q --max-duration 0 --jobs 1 --report one.json)
split=(run corpus -q --max-duration 0 --jobs 2 --segment 600 --segment-check --report split.json)
walls1=() walls2=() cpus1=() cpus2=() rss1=() rss2=()
for ((i = 0; i < pairs; i++)); do
  echo "pair $((i + 1)): load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  read -r t c r < <(measure "$tv" "${one[@]}")
  walls1+=("$t") cpus1+=("$c") rss1+=("$r")
  read -r t c r < <(measure "$tv" "${split[@]}")
  walls2+=("$t") cpus2+=("$c") rss2+=("$r")
done
cmp one.json split.json
m() { printf '%s\n' "$@" | median; }
awk -v w1="$(m "${walls1[@]}")" -v w2="$(m "${walls2[@]}")" -v c1="$(m "${cpus1[@]}")" \
    -v c2="$(m "${cpus2[@]}")" -v r1="$(m "${rss1[@]}")" -v r2="$(m "${rss2[@]}")" \
    -v n="$pairs" -v h="$(awk -v s="$seconds" 'BEGIN { print s / 3600 }')" 'BEGIN {
  printf "%g h file, median of %d pairs: --jobs 1 %.2f s (cpu %.2f s, RSS %.1f MiB); --jobs 2 --segment 600 %.2f s (cpu %.2f s, RSS %.1f MiB): %.2fx faster; reports identical\n",
         h, n, w1, c1, r1 / 1024, w2, c2, r2 / 1024, w1 / w2 }'
echo "wall --jobs 1: ${walls1[*]}"
echo "wall --jobs 2 --segment 600: ${walls2[*]}"
echo "cpu --jobs 1: ${cpus1[*]}"
echo "cpu --jobs 2 --segment 600: ${cpus2[*]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
