#!/usr/bin/env bash
# The cost of --isolate: the example plug-in replayed in-process and in its host process, measured
# whole-process with /usr/bin/time in pairs taken in turn, on one recording of MINUTES minutes
# (48 kHz mono 16-bit, a 0.2 s tone every second, so every block is replayed as usual). Prints the
# median wall and CPU time of each, and the cost per 480-frame block: the difference of the wall
# medians (and of the CPU medians, host and tool together) over the block count.
# Usage: bench/isolate_compare.sh BUILD_DIR [PAIRS] [MINUTES]   (7 pairs of 60 minutes by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/isolate_compare.sh BUILD_DIR [PAIRS] [MINUTES]}")
pairs=${2:-7}
minutes=${3:-60}
tv=$build/cli/tv-replay
plugin=$build/examples/energy_plugin.so
source "$here/measure.sh"
bench_start
/usr/bin/python3 - "$minutes" <<'PY'
import math, struct, sys, wave
seconds = int(sys.argv[1]) * 60
rate = 48000
tone = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 1000 * i / rate)))
                for i in range(rate // 5))
second = tone + b"\0\0" * (rate - rate // 5)
with wave.open("long.wav", "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(rate)
    for _ in range(seconds):
        out.writeframes(second)
PY
blocks=$((minutes * 60 * 100))
args=(run long.wav --max-duration 0 -q --detector-plugin "$plugin")
walls_in=() walls_iso=() cpus_in=() cpus_iso=()
for ((i = 0; i < pairs; i++)); do
  read -r t c _ < <(measure "$tv" "${args[@]}")
  walls_in+=("$t") cpus_in+=("$c")
  read -r t c _ < <(measure "$tv" "${args[@]}" --isolate)
  walls_iso+=("$t") cpus_iso+=("$c")
done
wi=$(printf '%s\n' "${walls_in[@]}" | median) wo=$(printf '%s\n' "${walls_iso[@]}" | median)
ci=$(printf '%s\n' "${cpus_in[@]}" | median) co=$(printf '%s\n' "${cpus_iso[@]}" | median)
awk -v wi="$wi" -v wo="$wo" -v ci="$ci" -v co="$co" -v n="$pairs" -v b="$blocks" -v m="$minutes" 'BEGIN {
  printf "%d min (%d blocks), median of %d pairs: in-process %.2f s (cpu %.2f s), --isolate %.2f s (cpu %.2f s): %.2fx the wall time\n",
         m, b, n, wi, ci, wo, co, wo / wi
  printf "cost per block: %.2f us wall, %.2f us cpu\n", (wo - wi) / b * 1e6, (co - ci) / b * 1e6 }'
echo "wall in-process: ${walls_in[*]}"
echo "wall --isolate:  ${walls_iso[*]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
