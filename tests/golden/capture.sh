#!/usr/bin/env bash
# Runs a table of tv-replay cases (count runs, annotated runs, sweeps, baselines, shards + merge,
# plug-in and process detectors, load errors) and keeps every console stream, exit status and
# written file under OUT, so that two builds can be compared byte for byte before a refactor lands:
#   tests/golden/capture.sh OLD_BUILD /tmp/old; tests/golden/capture.sh NEW_BUILD /tmp/new
#   diff -r /tmp/old /tmp/new
set -uo pipefail
build=$(readlink -f "$1")
out=$(readlink -m "$2")
tool=$build/cli/tv-replay
plugin=$build/examples/energy_plugin.so
here=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out" && mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SOURCE_DATE_EPOCH=1700000000

"$tool" demo d >/dev/null
printf 'RIFF\x04\x00\x00\x00WAVE' > d/alarm/broken.wav
cat > events.csv <<'CSV'
file,start,end,label
doorbell/front_door_2.wav,0.25,0.45,bell
doorbell/front_door_2.wav,1.20,1.40,bell
doorbell/back_door_1.wav,0.30,0.50,bell
alarm/garage/beeps_3.wav,0.20,0.40,beep
alarm/garage/beeps_3.wav,3.00,3.20,beep
CSV
# The demo manifest's counts without its events, for the runs that take events from the table.
/usr/bin/python3 -c 'import json; m = json.load(open("d/manifest.json")); fs = m["files"] if isinstance(m, dict) else m; json.dump([{"wav": f["wav"], "expected_triggers": f["expected_triggers"]} for f in fs], open("counts.json", "w"))'

n=0
case_() {  # case_ NAME ARGS...: runs the tool in a fresh folder of outputs
  local name=$1; shift
  n=$((n + 1))
  local dir=$out/$(printf '%02d' $n)-$name
  mkdir -p "$dir"
  ( cd "$work" && "$tool" "$@" >"$dir/stdout" 2>"$dir/stderr"; echo $? >"$dir/status" )
  for f in "$work"/o.*; do [ -e "$f" ] && mv "$f" "$dir/"; done
  sed -i "s#$work#WORK#g; s#$build#BUILD#g" "$dir"/* 2>/dev/null
}

for j in 1 2; do
  case_ count-j$j run d --manifest d/manifest.json --report o.json --junit o.xml -j $j
  case_ verbose-j$j run d --manifest d/manifest.json -v -j $j
  case_ events-j$j run d --manifest counts.json --events events.csv --eval-report o.eval.json \
        --csv o.csv --junit o.xml --report o.json -j $j
  case_ sweep-j$j run d --events events.csv --sweep 0.3:0.7:0.1 --target-fa-per-hour 5000 \
        --eval-report o.eval.json --timeline --html o.html -j $j
  case_ plugin-j$j run d --manifest counts.json --events events.csv --detector-plugin "$plugin" \
        --eval-report o.eval.json --report o.json -j $j
  case_ process-j$j run d --manifest counts.json --events events.csv \
        --detector-cmd "/usr/bin/python3 $here/examples/energy_detector.py" --eval-report o.eval.json -j $j
done
case_ quiet run d --manifest d/manifest.json -q --report o.json
case_ single run d/doorbell/front_door_2.wav --expect 2 --report o.json --junit o.xml
case_ single-miss run d/doorbell/front_door_2.wav --expect 5 --tolerance 1
case_ check check d --report o.json
case_ base run d --events events.csv --eval-report base.json -j 1
case_ baseline run d --events events.csv --on-threshold 0.9 --baseline base.json --markdown o.md \
      --eval-report o.eval.json -j 1
case_ diff diff base.json "$out"/*-baseline/o.eval.json --markdown o.md
case_ html html base.json -o o.html
for k in 1 2; do
  case_ shard$k run d --manifest counts.json --events events.csv --shard $k/2 \
        --report o.json --junit o.xml --eval-report o.eval.json
  for f in json xml eval.json; do cp "$out"/*-shard$k/o.$f "$work/s$k.$f"; done
done
case_ merge-json merge o.json s1.json s2.json
case_ merge-eval merge o.eval.json s1.eval.json s2.eval.json
case_ merge-junit merge o.xml s1.xml s2.xml
