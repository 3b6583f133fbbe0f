#!/usr/bin/env python3
"""A notebook's worth of tv_replay: evaluate a small numpy detector on the demo corpus.

Make the corpus first, then run this (cells are marked with "# %%" for editors that run them):

    tv-replay demo /tmp/demo
    /usr/bin/python3 examples/notebook.py /tmp/demo
"""
# %% The corpus and the detector
import sys
from pathlib import Path

import numpy as np

import tv_replay

corpus = Path(sys.argv[1] if len(sys.argv) > 1 else "/tmp/demo")


def peak_detector(blocks):
    """A block's peak magnitude, squashed onto 0..1: one confidence per row of the batch."""
    peak = np.abs(blocks).max(axis=1)
    return np.clip(peak * 2.0, 0.0, 1.0)


# %% Look at one recording as the replay sees it
samples, info = tv_replay.load(str(corpus / "doorbell" / "back_door_1.wav"), rate=16000)
print(f"{info['path']}: {len(samples)} samples at {info['rate']} Hz from "
      f"{info['source']['container']} {info['sample_rate']} Hz x {info['channels']}")

# %% Replay the corpus through it, with a sweep of the trigger threshold
run = tv_replay.run(str(corpus), manifest=str(corpus / "manifest.json"), rate=16000,
                    detector=peak_detector, sweep="0.3:0.9:0.2", group_by="dir:1")

# %% The per-file table
print(f"{'file':32} {'outcome':20} {'events':>6} {'hits':>5} {'FA':>3}")
for f in run.files:
    events = len(f.hits) + len(f.misses)
    print(f"{f.key:32} {f.outcome:20} {events:6} {len(f.hits):5} {len(f.false_accepts):3}")

# %% Corpus figures with their 95 % intervals, and the sweep
m = run.metrics
print(f"miss rate {m.miss_rate:.3f} [{m.miss_rate_ci.low:.3f}, {m.miss_rate_ci.high:.3f}], "
      f"false accepts {m.false_accepts_per_hour_all:.1f}/h")
print(f"{'threshold':>9} {'miss_rate':>9} {'FA/h':>8}")
for row in run.sweep:
    print(f"{row.threshold:9.2f} {row.miss_rate:9.3f} {row.false_accepts_per_hour:8.1f}")

# %% With pandas, the same tables as DataFrames
try:
    print(run.files_frame())
    print(run.groups_frame())
except ImportError as missing:
    print(f"(no DataFrames: {missing})")
