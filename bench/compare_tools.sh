#!/usr/bin/env bash
# Whole-process comparison of our loader with what users would otherwise run, on the three 600 s
# inputs that loading_bench generates: median wall time and peak RSS of 5 runs taken in turn.
# Usage: bench/compare_tools.sh BUILD_DIR   (installs ffmpeg, sox and time when missing)
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}

missing=()
for p in ffmpeg sox time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Generates the inputs as a side effect (they are kept under the temporary directory).
"$build/bench/loading_bench" --benchmark_filter='^$' >/dev/null
tmp=${TMPDIR:-/tmp}

measure() {  # prints "seconds max_rss_kib" for one run of the command
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || true
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                                          for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.3f %d\n", wall, rss }' "$log"
  rm -f "$log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-16s %-8s %10s %12s\n' input tool median_s peak_rss_MiB
for name in stereo44k_s16 mono48k_s16 stereo48k_f32; do
  file="$tmp/tv_bench_$name.wav"
  declare -A times=() rss=()
  for ((i = 0; i < runs; i++)); do
    for tool in tv ffmpeg sox; do
      case $tool in
        tv) read -r t r < <(measure "$build/bench/tv_load_driver" "$file") ;;
        ffmpeg) read -r t r < <(measure ffmpeg -nostdin -loglevel error -i "$file" -ac 1 -ar 48000 -f f32le -y /dev/null) ;;
        sox) read -r t r < <(measure sox "$file" -t f32 /dev/null channels 1 rate -q 48000) ;;
      esac
      times[$tool]+="$t "
      rss[$tool]+="$r "
    done
  done
  for tool in tv ffmpeg sox; do
    t=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    r=$(tr ' ' '\n' <<<"${rss[$tool]}" | grep . | median)
    awk -v n="$name" -v tool="$tool" -v t="$t" -v r="$r" 'BEGIN { printf "%-16s %-8s %10s %12.1f\n", n, tool, t, r / 1024 }'
  done
  unset times rss
done
