#!/usr/bin/env bash
# The HTML report of a synthetic corpus in headless Chromium: the page's size; the page's own
# load time (navigation start until it is parsed, its script has run and it is laid out: the
# data-ready-ms mark its script leaves on the document element, read from --dump-dom); the wall
# time of the whole browser process with --dump-dom (which includes serialising the whole DOM) and
# with --screenshot (the first screen painted); and the same wall times for a nearly empty page,
# the browser's own start-up. Medians of RUNS loads (default 3), each with a fresh profile, with
# the machine's load average before and after.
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

# Runs headless Chromium with a fresh profile on the arguments given, output in $work/out; prints
# its wall seconds.
browse() {
  local profile start end
  profile=$(mktemp -d "$work/profile.XXXXXX")
  start=$(date +%s.%N)
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "$@" > "$work/out" 2> /dev/null
  end=$(date +%s.%N)
  rm -rf "$profile"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}

# Two loads of $1: prints "DUMP_WALL_S READY_MS SHOT_WALL_S" (READY_MS is "-" for a page without
# the mark). Fails when the report's script did not run.
load_once() {
  local dump ready shot
  dump=$(browse --dump-dom "file://$1")
  if [[ $1 == *report.html ]] && ! grep -q 'data-script="ran"' "$work/out"; then
    echo "the page's script did not run" >&2
    exit 1
  fi
  ready=$(grep -o -m1 'data-ready-ms="[0-9.]*"' "$work/out" | grep -o '[0-9.]*' || echo -)
  shot=$(browse --window-size=1200,900 --screenshot="$work/shot.png" "file://$1")
  echo "$dump $ready $shot"
}

# The median of the numbers on stdin, one per line.
median() {
  sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "page: $(stat -c %s "$work/report.html") bytes"
for ((i = 0; i < runs; ++i)); do load_once "$work/report.html"; done > "$work/report.times"
for ((i = 0; i < runs; ++i)); do load_once "$work/empty.html"; done > "$work/empty.times"
echo "report loads (dump-dom wall s, page ready ms, screenshot wall s):" \
     "$(tr '\n' ';' < "$work/report.times")"
echo "empty loads (dump-dom wall s, -, screenshot wall s): $(tr '\n' ';' < "$work/empty.times")"
# The median of field $1 of the file $2.
median_of() { cut -d' ' -f"$1" "$2" | grep -v '^-$' | median; }
echo "median of $runs: page ready $(median_of 2 "$work/report.times") ms;" \
     "dump-dom wall: report $(median_of 1 "$work/report.times") s," \
     "empty page $(median_of 1 "$work/empty.times") s;" \
     "screenshot wall: report $(median_of 3 "$work/report.times") s," \
     "empty page $(median_of 3 "$work/empty.times") s"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
