#!/usr/bin/env bash
# tv-replay run as users run it, measured whole-process with /usr/bin/time:
#   1. a 10-hour 16 kHz mono recording (a 0.2 s tone every second: 36,000 triggers), replayed at
#      the default 48 kHz with --max-duration 0: wall time, CPU time and peak RSS;
#   2. a 2000-file corpus with --jobs 1 and --jobs 2, in pairs taken in turn: median wall and CPU
#      time of each, and the ratio of the wall medians (and of the CPU medians);
#   3. the same corpus as 4 shards run by GNU parallel (2 at a time, --jobs 1 each) plus the merge
#      of their reports, against one run with --jobs 2: median wall times.
# Usage: bench/run_compare.sh BUILD_DIR [PAIRS]   (PAIRS: runs of each kind, 7 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/run_compare.sh BUILD_DIR [PAIRS]}")
pairs=${2:-7}
tv=$build/cli/tv-replay
driver=$build/bench/tv_stream_driver
source "$here/measure.sh"
bench_start parallel

# 1. Ten hours in bounded memory.
"$driver" write ten_hours.wav 36000 >/dev/null
read -r t c r < <(measure "$tv" run ten_hours.wav --max-duration 0 --expect 36000 --jobs 1)
awk -v t="$t" -v c="$c" -v r="$r" -v size="$(stat -c %s ten_hours.wav)" 'BEGIN {
  printf "10 h file (%.0f MiB): wall %.1f s, cpu %.1f s, peak RSS %.1f MiB (36000 triggers)\n",
         size / 1048576, t, c, r / 1024 }'
rm ten_hours.wav

# 2. One job against two, in pairs.
mkdir corpus && "$driver" write-corpus corpus 2000 >/dev/null
walls1=() walls2=() cpus1=() cpus2=()
for ((i = 0; i < pairs; i++)); do
  read -r t c _ < <(measure "$tv" run corpus -q --jobs 1)
  walls1+=("$t") cpus1+=("$c")
  read -r t c _ < <(measure "$tv" run corpus -q --jobs 2)
  walls2+=("$t") cpus2+=("$c")
done
w1=$(printf '%s\n' "${walls1[@]}" | median) w2=$(printf '%s\n' "${walls2[@]}" | median)
c1=$(printf '%s\n' "${cpus1[@]}" | median) c2=$(printf '%s\n' "${cpus2[@]}" | median)
awk -v w1="$w1" -v w2="$w2" -v c1="$c1" -v c2="$c2" -v n="$pairs" 'BEGIN {
  printf "2000 files, median of %d pairs: --jobs 1 %.2f s (cpu %.2f s), --jobs 2 %.2f s (cpu %.2f s): %.2fx faster, cpu ratio %.2f\n",
         n, w1, c1, w2, c2, w1 / w2, c2 / c1 }'
echo "wall --jobs 1: ${walls1[*]}"
echo "wall --jobs 2: ${walls2[*]}"

# 3. Four shards and a merge against one run.
shards_and_merge() {
  rm -rf shards && mkdir shards
  parallel --will-cite -j 2 "$tv" run corpus -q --jobs 1 --shard '{}/4' --report 'shards/{}.json' \
    ::: 1 2 3 4
  "$tv" merge merged.json shards/*.json
}
export -f shards_and_merge
export tv
one=() split=()
for ((i = 0; i < pairs; i++)); do
  read -r t _ _ < <(measure "$tv" run corpus -q --jobs 2 --report whole.json)
  one+=("$t")
  read -r t _ _ < <(measure bash -c shards_and_merge)
  split+=("$t")
done
cmp whole.json merged.json
awk -v a="$(printf '%s\n' "${one[@]}" | median)" -v b="$(printf '%s\n' "${split[@]}" | median)" \
  'BEGIN { printf "one run (--jobs 2) %.2f s; 4 shards (2 at a time) + merge %.2f s; merged report equals the run'"'"'s\n", a, b }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
