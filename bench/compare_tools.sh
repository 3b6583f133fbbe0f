#!/usr/bin/env bash
# Whole-process comparison of our loader with what users would otherwise run, on the three 600 s
# inputs that loading_bench generates: median wall time, CPU time (user + system) and peak RSS of 5
# runs taken in turn, and each tool's median wall time over ours. "tv" loads the file whole (the
# loader alone); "run" is `tv-replay run`, which streams it through the reference detector (load,
# convert and detect). On a shared machine the CPU time
# shows what waiting for a processor adds to the wall time.
# Usage: bench/compare_tools.sh BUILD_DIR [PLAIN_BUILD_DIR]   (installs ffmpeg, sox and time when
# missing). PLAIN_BUILD_DIR, when given, is another build (an earlier version of the loader) whose
# tv_load_driver joins the same rotation as "plain".
set -euo pipefail
build=${1:-build}
plain=${2:-}
runs=${RUNS:-5}
tools=(tv run ffmpeg sox)
[ -n "$plain" ] && tools+=(plain)

source "$(dirname "$0")/../scripts/install_missing.sh"
source "$(dirname "$0")/measure.sh"
export MEASURE_ANY_STATUS=1  # a refused file still shows its time
install_missing ffmpeg sox time

# Generates the inputs as a side effect of one short run of each load benchmark (they are kept
# under the temporary directory).
"$build/bench/loading_bench" --benchmark_min_time=0.001 \
  --benchmark_filter='^BM_LoadAndPrepare/(stereo44k_s16|mono48k_s16|stereo48k_f32)$' >/dev/null
tmp=${TMPDIR:-/tmp}

printf '%-16s %-8s %10s %8s %12s %8s\n' input tool median_s cpu_s peak_rss_MiB vs_tv
for name in stereo44k_s16 mono48k_s16 stereo48k_f32; do
  file="$tmp/tv_bench_$name.wav"
  declare -A times=() cpus=() rss=()
  for ((i = 0; i < runs; i++)); do
    for tool in "${tools[@]}"; do
      case $tool in
        tv) read -r t c r < <(measure "$build/bench/tv_load_driver" "$file") ;;
        run) read -r t c r < <(measure "$build/cli/tv-replay" run "$file" -q --jobs 1) ;;
        plain) read -r t c r < <(measure "$plain/bench/tv_load_driver" "$file") ;;
        ffmpeg) read -r t c r < <(measure ffmpeg -nostdin -loglevel error -i "$file" -ac 1 -ar 48000 -f f32le -y /dev/null) ;;
        sox) read -r t c r < <(measure sox "$file" -t f32 /dev/null channels 1 rate -q 48000) ;;
      esac
      times[$tool]+="$t "
      cpus[$tool]+="$c "
      rss[$tool]+="$r "
    done
  done
  tv_t=$(tr ' ' '\n' <<<"${times[tv]}" | grep . | median)
  for tool in "${tools[@]}"; do
    t=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    c=$(tr ' ' '\n' <<<"${cpus[$tool]}" | grep . | median)
    r=$(tr ' ' '\n' <<<"${rss[$tool]}" | grep . | median)
    awk -v n="$name" -v tool="$tool" -v t="$t" -v c="$c" -v r="$r" -v tv="$tv_t" 'BEGIN {
      ratio = tv > 0 ? sprintf("%.1fx", t / tv) : "-"
      printf "%-16s %-8s %10s %8s %12.1f %8s\n", n, tool, t, c, r / 1024, ratio }'
  done
  # The replay against ffmpeg's decode alone, run by run (the two ran side by side each time).
  paste -d' ' <(tr ' ' '\n' <<<"${times[run]}" | grep .) <(tr ' ' '\n' <<<"${times[ffmpeg]}" | grep .) |
    awk '{ print $1 / $2 }' | median |
    awk -v n="$name" '{ printf "%-16s run / ffmpeg, median of per-run ratios: %.3f\n", n, $1 }'
  unset times cpus rss
done
