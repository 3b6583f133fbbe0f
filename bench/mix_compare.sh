#!/usr/bin/env bash
# tv-replay mix against tv-replay run, as users run them, measured whole-process with
# /usr/bin/time: one hour of output (60 files of 60 s at 16 kHz, 600 clips from the demo's sounds,
# one SNR level) mixed with --jobs 1, then replayed with --jobs 1 and the mix's manifest, in pairs
# taken in turn. Prints the median wall and CPU time of each and their ratio, then where the mix's
# time goes (bench/mix_phases.cpp, when BUILD_DIR has it: a build with TV_BENCH on).
# Usage: bench/mix_compare.sh BUILD_DIR [PAIRS]   (PAIRS: runs of each kind, 5 by default)
# TV_MIX=PATH times that tool's mix instead (another build's, say) against the same replay.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/mix_compare.sh BUILD_DIR [PAIRS]}")
pairs=${2:-5}
tv=$build/cli/tv-replay
mixer=${TV_MIX:-$tv}
source "$here/measure.sh"
bench_start sox

# The demo's bursts, one per clip, and ten minutes of pink noise (sox -R: the same every time).
"$tv" demo demo >/dev/null
mkdir -p clips/doorbell clips/alarm noise
sox demo/doorbell/front_door_2.wav clips/doorbell/front_door.wav trim 0.45 0.25
sox demo/doorbell/back_door_1.wav clips/doorbell/back_door.wav trim 0.45 0.25
sox demo/alarm/kitchen/smoke_4.wav clips/alarm/smoke.wav trim 0.45 0.25
sox demo/alarm/garage/beeps_3.wav clips/alarm/beeps.wav trim 0.45 0.25
sox -R -n -r 16000 -b 16 noise/pink.wav synth 600 pinknoise gain -30

mix=("$mixer" mix --clips clips --backgrounds noise --snr 10 --seed 1 --length 60 --repeat 150
     --per-file 10 --jobs 1)
# The replayed set is always this build's (its manifest is what run reads); the timed mixes must
# give the same samples.
"$tv" "${mix[@]:1}" --out kept >/dev/null
mixes=() mix_cpus=() runs=() run_cpus=()
for ((i = 0; i < pairs; i++)); do
  rm -rf out
  read -r t c _ < <(measure "${mix[@]}" --out out)
  mixes+=("$t") mix_cpus+=("$c")
  # The replay's verdict is not measured here (status 1 when a clip was missed): any status does.
  read -r t c _ < <(MEASURE_ANY_STATUS=1 measure "$tv" run kept --manifest kept/manifest.json -q \
                      --jobs 1)
  runs+=("$t") run_cpus+=("$c")
done
for file in kept/10/*.wav; do cmp "$file" "out/10/${file##*/}"; done
m=$(printf '%s\n' "${mixes[@]}" | median) r=$(printf '%s\n' "${runs[@]}" | median)
mc=$(printf '%s\n' "${mix_cpus[@]}" | median) rc=$(printf '%s\n' "${run_cpus[@]}" | median)
awk -v m="$m" -v r="$r" -v mc="$mc" -v rc="$rc" -v n="$pairs" 'BEGIN {
  printf "1 h of output, median of %d pairs: mix %.2f s (cpu %.2f s), run %.2f s (cpu %.2f s): mix takes %.2f of the replay time\n",
         n, m, mc, r, rc, m / r }'
echo "wall mix: ${mixes[*]}"
echo "cpu mix: ${mix_cpus[*]}"
echo "wall run: ${runs[*]}"
echo "cpu run: ${run_cpus[*]}"
if [ -x "$build/bench/tv_mix_phases" ]; then
  "$build/bench/tv_mix_phases" clips noise phases 10 1 60 150 "$pairs"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
