# Whole-process measurement shared by the comparison scripts: source it.

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/install_missing.sh"

# Starts a comparison: GNU time and the packages named installed when missing, a scratch folder
# (removed on exit) as the working directory, and the load average before the runs, which says how
# busy the shared machine was.
bench_start() {
  install_missing time "$@"
  bench_work=$(mktemp -d)
  trap 'rm -rf "$bench_work"' EXIT
  cd "$bench_work"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Prints "wall_seconds cpu_seconds max_rss_kib" for one run of the command: the wall time to the
# microsecond around the run (time -v rounds it to 10 ms), CPU time (user + system) and peak RSS
# from time -v. A failing command fails the caller, with its output, unless MEASURE_ANY_STATUS=1.
measure() {
  local log start end status=0
  log=$(mktemp)
  start=$EPOCHREALTIME
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -ne 0 ] && [ "${MEASURE_ANY_STATUS:-0}" != 1 ]; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  awk -v start="$start" -v end="$end" -F': ' '/User time/ { cpu += $2 } /System time/ { cpu += $2 }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.3f %.2f %d\n", end - start, cpu, rss }' "$log"
  rm -f "$log"
}

# The median of the numbers on stdin, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
