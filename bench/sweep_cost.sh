#!/usr/bin/env bash
# What a threshold sweep adds to a run: an annotated corpus (noise whose level wanders, tones at
# stepped levels; 40 files of 60 s at 16 kHz, replayed at 48 kHz) run plainly and with a sweep of
# 20 thresholds, each without and with the evaluation report (which then holds every threshold's
# per-file rows), the four kinds taken in turn: median wall times and the sweep's ratios.
# Usage: bench/sweep_cost.sh BUILD_DIR [ROUNDS]   (ROUNDS: runs of each kind, 7 by default)
# TV_REPLAY=path measures another build of the tool (to compare before and after a change).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/sweep_cost.sh BUILD_DIR [ROUNDS]}")
rounds=${2:-7}
tv=${TV_REPLAY:-$build/cli/tv-replay}
driver=$build/bench/tv_stream_driver
source "$here/measure.sh"
bench_start
mkdir corpus && "$driver" write-annotated corpus 40 60 >/dev/null
mv corpus/events.csv .
base=(run corpus -q --events events.csv --jobs "${JOBS:-1}")
sweep=(--sweep 0.05:1.0:0.05)
export MEASURE_ANY_STATUS=1  # the corpus has false accepts: status 1
measure "$tv" "${base[@]}" >/dev/null  # warm the page cache
plain=() swept=() plain_report=() swept_report=() cpu=()
for ((i = 0; i < rounds; i++)); do
  read -r t c _ < <(measure "$tv" "${base[@]}"); plain+=("$t") cpu+=("$c")
  read -r t c _ < <(measure "$tv" "${base[@]}" "${sweep[@]}"); swept+=("$t") cpu+=("$c")
  read -r t c _ < <(measure "$tv" "${base[@]}" --eval-report p.json); plain_report+=("$t") cpu+=("$c")
  read -r t c _ < <(measure "$tv" "${base[@]}" "${sweep[@]}" --eval-report s.json)
  swept_report+=("$t") cpu+=("$c")
done
m() { printf '%s\n' "$@" | median; }
# CPU seconds (user + system) of each kind, the same order: steadier than wall time on a busy
# machine, where a run waits for a core.
cpu_of() { for ((i = $1; i < ${#cpu[@]}; i += 4)); do echo "${cpu[i]}"; done | median; }
awk -v p="$(cpu_of 0)" -v s="$(cpu_of 1)" -v pr="$(cpu_of 2)" -v sr="$(cpu_of 3)" 'BEGIN {
  printf "cpu medians: plain %.2f s, sweep %.2f s (%.2fx); with --eval-report: %.2f s, %.2f s (%.2fx)\n",
         p, s, s / p, pr, sr, sr / pr }'
awk -v p="$(m "${plain[@]}")" -v s="$(m "${swept[@]}")" -v pr="$(m "${plain_report[@]}")" \
    -v sr="$(m "${swept_report[@]}")" -v n="$rounds" 'BEGIN {
  printf "40 x 60 s annotated, medians of %d: plain %.3f s, 20-threshold sweep %.3f s (%.2fx); with --eval-report: %.3f s, %.3f s (%.2fx)\n",
         n, p, s, s / p, pr, sr, sr / pr }'
echo "plain: ${plain[*]}"
echo "swept: ${swept[*]}"
echo "plain, report: ${plain_report[*]}"
echo "swept, report: ${swept_report[*]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
