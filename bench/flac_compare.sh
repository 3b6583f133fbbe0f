#!/usr/bin/env bash
# A 10-hour FLAC recording replayed by tv-replay against `flac -d` decoding it to WAV, measured
# whole-process with /usr/bin/time, runs taken in turn:
#   the recording: 16 kHz mono 16-bit, a 0.2 s 1 kHz tone every second (36,000 triggers), made by
#   sox as WAV and encoded by flac (default level);
#   "flac -d": decoding it to a WAV file in the work directory;
#   "run 16k": tv-replay run at --target-rate 16000 (decode, fold, detect: no rate conversion);
#   "run 48k": tv-replay run at the default 48 kHz (decode, convert, detect);
#   "run wav": tv-replay run of the same recording as WAV at 48 kHz, the memory figure to match.
# Prints each tool's median wall time, CPU time (user + system) and peak RSS, and the median wall
# time over flac -d's.
# Usage: bench/flac_compare.sh BUILD_DIR [RUNS]   (RUNS: runs of each, 5 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/flac_compare.sh BUILD_DIR [RUNS]}")
runs=${2:-5}
tv=$build/cli/tv-replay
source "$here/measure.sh"
bench_start sox flac
sox -n -r 16000 -b 16 -c 1 ten_hours.wav synth 0.2 sine 1000 vol 0.8 pad 0 0.8 repeat 35999
flac -s -f -o ten_hours.flac ten_hours.wav
awk -v w="$(stat -c %s ten_hours.wav)" -v f="$(stat -c %s ten_hours.flac)" 'BEGIN {
  printf "10 h at 16 kHz mono: WAV %.0f MiB, FLAC %.0f MiB\n", w / 1048576, f / 1048576 }'

tools=("flac -d" "run 16k" "run 48k" "run wav")
declare -A walls=() cpus=() rsss=()
for ((i = 0; i < runs; i++)); do
  for tool in "${tools[@]}"; do
    case $tool in
      "flac -d") read -r t c r < <(measure flac -s -d -f -o decoded.wav ten_hours.flac) ;;
      "run 16k") read -r t c r < <(measure "$tv" run ten_hours.flac --max-duration 0 \
                                     --expect 36000 --jobs 1 -q --target-rate 16000) ;;
      "run 48k") read -r t c r < <(measure "$tv" run ten_hours.flac --max-duration 0 \
                                     --expect 36000 --jobs 1 -q) ;;
      "run wav") read -r t c r < <(measure "$tv" run ten_hours.wav --max-duration 0 \
                                     --expect 36000 --jobs 1 -q) ;;
    esac
    walls[$tool]+="$t " cpus[$tool]+="$c " rsss[$tool]+="$r "
  done
  rm -f decoded.wav
done

base=$(printf '%s\n' ${walls["flac -d"]} | median)
printf '%-8s %10s %8s %12s %10s\n' tool median_s cpu_s peak_rss_MiB vs_flac_d
for tool in "${tools[@]}"; do
  w=$(printf '%s\n' ${walls[$tool]} | median)
  c=$(printf '%s\n' ${cpus[$tool]} | median)
  r=$(printf '%s\n' ${rsss[$tool]} | median)
  awk -v n="$tool" -v w="$w" -v c="$c" -v r="$r" -v b="$base" 'BEGIN {
    printf "%-8s %10.2f %8.2f %12.1f %10.2f\n", n, w, c, r / 1024, w / b }'
done
for tool in "${tools[@]}"; do echo "wall $tool: ${walls[$tool]}"; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
