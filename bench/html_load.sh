#!/usr/bin/env bash
# The HTML report of a synthetic corpus in headless Chromium: the page's size; the page's own
# load time (navigation start until it is parsed, its script has run and it is laid out: the
# data-ready-ms mark its script leaves on the document element, read from --dump-dom); the wall
# time of the whole browser process; and the same wall time for a nearly empty page, the browser's
# own start-up. Medians of RUNS loads (default 3), each with a fresh profile, with the machine's
# load average before and after.
# Usage: bench/html_load.sh BUILD_DIR [FILES] [RUNS] [MAX_TIMELINES]
#        PAGE=report.html bench/html_load.sh BUILD_DIR   (an existing page instead of a new one)
set -euo pipefail

build=${1:?usage: bench/html_load.sh BUILD_DIR [FILES] [RUNS] [MAX_TIMELINES]}
files=${2:-10000}
runs=${3:-3}
max_timelines=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ -n ${PAGE:-} ]]; then
  cp "$PAGE" "$work/report.html"
else
  "$build/bench/html_page_driver" "$files" "$work/report.html" $max_timelines
fi
echo '<!DOCTYPE html><title>empty</title><p>empty' > "$work/empty.html"

# One headless load of $1 with a fresh profile: prints "WALL_S READY_MS" (READY_MS is "-" for a
# page without the mark). Fails when the report's script did not run.
load_once() {
  local profile start end ready
  profile=$(mktemp -d "$work/profile.XXXXXX")
  start=$(date +%s.%N)
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --dump-dom "file://$1" > "$work/dom" 2> /dev/null
  end=$(date +%s.%N)
  rm -rf "$profile"
  if [[ $1 == *report.html ]] && ! grep -q 'data-script="ran"' "$work/dom"; then
    echo "the page's script did not run" >&2
    exit 1
  fi
  ready=$(grep -o -m1 'data-ready-ms="[0-9.]*"' "$work/dom" | grep -o '[0-9.]*' || echo -)
  awk -v a="$start" -v b="$end" -v r="$ready" 'BEGIN { printf "%.2f %s\n", b - a, r }'
}

# The median of the numbers on stdin, one per line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "page: $(stat -c %s "$work/report.html") bytes"
for ((i = 0; i < runs; ++i)); do load_once "$work/report.html"; done > "$work/report.times"
for ((i = 0; i < runs; ++i)); do load_once "$work/empty.html"; done > "$work/empty.times"
echo "report loads (wall s, page ms): $(tr '\n' ';' < "$work/report.times")"
echo "empty loads (wall s): $(cut -d' ' -f1 "$work/empty.times" | tr '\n' ' ')"
ready=$(cut -d' ' -f2 "$work/report.times" | grep -v '^-$' | median || true)
echo "median of $runs: page ready ${ready:-n/a} ms, report wall $(cut -d' ' -f1 "$work/report.times" | median) s," \
     "empty page wall $(cut -d' ' -f1 "$work/empty.times" | median) s"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
