#!/usr/bin/env bash
# --sweep-arg with N values against N separate runs, one per value, measured whole-process with
# /usr/bin/time, runs taken in turn: the corpus is 4 FLAC files of 300 s, 44.1 kHz stereo pink
# noise (made by sox; long enough that decoding, not starting the tool, is what a run costs),
# annotated as negatives, replayed through the
# example plug-in at the default 48 kHz with --floor-db swept over N values. The sweep decodes,
# folds and converts each file once and feeds N detectors; the separate runs do all of it N times.
# Prints the median wall and CPU time of one sweep and of one set of N runs, and their ratio.
# With COMPARE=1 the one run compares N detectors instead (--detector vN=plugin:...:--floor-db N,
# once per value): the same decode feeding N detectors, named.
# Usage: bench/arg_sweep.sh BUILD_DIR [VALUES] [RUNS]   (VALUES: 5, RUNS: 5 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/arg_sweep.sh BUILD_DIR [VALUES] [RUNS]}")
count=${2:-5}
runs=${3:-5}
tv=$build/cli/tv-replay
plugin=$build/examples/energy_plugin.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

source "$here/../scripts/install_missing.sh"
source "$here/measure.sh"
install_missing time sox flac

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir corpus
echo "file,start,end,label" > events.csv
for i in $(seq 1 4); do
  sox -n -r 44100 -b 16 -c 2 "corpus/f$i.flac" synth 300 pinknoise vol 0.05
  echo "f$i.flac" >> events.csv
done
values=$(seq -s, -60 5 $((-60 + 5 * (count - 1))))
common=(run corpus --extensions audio --events events.csv -q --jobs 1)
one_run=(--detector-plugin "$plugin" --detector-args '--floor-db {f}' --sweep-arg "f=$values")
kind="one --sweep-arg run"
if [ "${COMPARE:-0}" = 1 ]; then
  one_run=()
  for value in ${values//,/ }; do one_run+=(--detector "v$value=plugin:$plugin:--floor-db $value"); done
  kind="one run comparing them"
fi

sweep_walls=() sweep_cpus=() each_walls=() each_cpus=()
for ((r = 0; r < runs; r++)); do
  read -r t c _ < <(MEASURE_ANY_STATUS=1 measure "$tv" "${common[@]}" "${one_run[@]}")
  sweep_walls+=("$t") sweep_cpus+=("$c")
  total_t=0 total_c=0
  for value in ${values//,/ }; do
    read -r t c _ < <(MEASURE_ANY_STATUS=1 measure "$tv" "${common[@]}" \
                        --detector-plugin "$plugin" --detector-args "--floor-db $value")
    total_t=$(awk -v a="$total_t" -v b="$t" 'BEGIN { print a + b }')
    total_c=$(awk -v a="$total_c" -v b="$c" 'BEGIN { print a + b }')
  done
  each_walls+=("$total_t") each_cpus+=("$total_c")
done
sw=$(printf '%s\n' "${sweep_walls[@]}" | median)
sc=$(printf '%s\n' "${sweep_cpus[@]}" | median)
ew=$(printf '%s\n' "${each_walls[@]}" | median)
ec=$(printf '%s\n' "${each_cpus[@]}" | median)
awk -v kind="$kind" -v n="$count" -v sw="$sw" -v sc="$sc" -v ew="$ew" -v ec="$ec" 'BEGIN {
  printf "%d values, 4 files x 300 s: %s wall %.2f s cpu %.2f s; %d runs wall %.2f s cpu %.2f s; ratio (one / runs) wall %.2f cpu %.2f\n",
         n, kind, sw, sc, n, ew, ec, sw / ew, sc / ec }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
