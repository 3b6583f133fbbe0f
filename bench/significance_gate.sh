#!/usr/bin/env bash
# How often `tv-replay diff --alpha 0.05` fails, on pairs of evaluation reports with no change and
# on a pair with a real regression.
#
# No-change pairs: one detector that misses each of 300 events with probability 0.2 and false
# accepts at 1 per hour over 10 hours of audio; the base and the new report are two independent
# draws of its behaviour on the same events (fixed seed), so any difference is chance. The gate
# should fail on about alpha of them or fewer (the exact tests are conservative; two tests are
# made, misses and false accepts, and either can fail the run).
# Real regression: the demo corpus with the threshold raised past the bursts' peaks.
#
# Usage: bench/significance_gate.sh [BUILD_DIR] [PAIRS]   (defaults: build, 400)
set -euo pipefail

build=${1:-build}
pairs=${2:-400}
tool="$(cd "$build" && pwd)/cli/tv-replay"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" demo demo >/dev/null
"$tool" run demo --manifest demo/manifest.json -q --eval-report template.json
"$tool" run demo --manifest demo/manifest.json -q --eval-report raised.json --on-threshold 0.8 ||
  true

/usr/bin/python3 - "$tool" "$pairs" <<'PY'
import json, math, random, subprocess, sys

tool, pairs = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261217)
template = json.load(open("template.json"))
events, miss_rate, fa_per_hour, file_s = 300, 0.2, 1.0, 120.0

def poisson(mean):
    # Knuth's product of uniforms: fine for small means.
    limit, k, product = math.exp(-mean), 0, rng.random()
    while product > limit:
        k += 1
        product *= rng.random()
    return k

def draw(path):
    report = dict(template)
    files = []
    base = template["files"][0]
    for i in range(events):
        event = {"start": 0.5, "end": 0.65, "label": ""}
        f = dict(base, key="sim/%04d.wav" % i, scored=True, audio_s=file_s, duration_s=file_s)
        trigger = {"t_s": 0.6, "confidence": 0.9}
        if rng.random() < miss_rate:
            f["hits"], f["misses"] = [], [{"event": event, "peak_confidence": 0.4}]
        else:
            f["hits"] = [{"event": event, "trigger": trigger, "latency_from_start_s": 0.1,
                          "latency_from_end_s": -0.05}]
            f["misses"] = []
        f["false_accepts"] = [{"trigger": {"t_s": 10.0 + k, "confidence": 0.8}, "repeat": False}
                              for k in range(poisson(fa_per_hour * file_s / 3600.0))]
        f["triggers"] = []
        files.append(f)
    report["files"] = files
    json.dump(report, open(path, "w"))

failed = 0
for p in range(pairs):
    draw("a.json")
    draw("b.json")
    status = subprocess.run([tool, "diff", "a.json", "b.json", "--alpha", "0.05"],
                            stdout=subprocess.DEVNULL).returncode
    if status not in (0, 1):
        sys.exit("diff failed with status %d" % status)
    failed += status
rate = failed / pairs
error = math.sqrt(0.05 * 0.95 / pairs)
print("no-change pairs: %d of %d failed the --alpha 0.05 gate (%.1f%%; 5%% +/- %.1f%% is one "
      "standard error)" % (failed, pairs, 100 * rate, 100 * error))
status = subprocess.run([tool, "diff", "template.json", "raised.json", "--alpha", "0.05"],
                        stdout=subprocess.DEVNULL).returncode
print("real regression (threshold raised past the peaks): gate %s (status %d)"
      % ("failed" if status == 1 else "PASSED", status))
PY
