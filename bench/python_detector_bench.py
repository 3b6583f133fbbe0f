#!/usr/bin/env python3
"""What a Python detector costs: seconds of run time per hour of audio at 16 kHz, for
  1. the built-in detector,
  2. examples/numpy_energy.py's NumpyEnergy (the same confidences) as a batching Python callable,
  3. the same NumpyEnergy through --detector-cmd (bench/numpy_energy_process.py),
all with tv_replay.run(..., rate=16000, jobs=1) on a demo-style corpus (tone bursts in noise),
runs taken in turn; medians of each, and the ratios of the medians.

Usage: PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_detector_bench.py [ROUNDS] [MINUTES]
(ROUNDS: runs of each kind, 5 by default; MINUTES: audio in the corpus, 60 by default)
"""
import statistics
import sys
import tempfile
import time
import wave
from pathlib import Path

import numpy as np

import tv_replay

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))
from numpy_energy import NumpyEnergy  # noqa: E402

RATE = 16000
FILE_S = 60


def write_corpus(root, minutes):
    """`minutes` one-minute files of low noise with a 0.15 s tone burst every 2 s."""
    rng = np.random.default_rng(7)
    t = np.arange(FILE_S * RATE) / RATE
    for i in range(minutes):
        noise = rng.normal(0.0, 0.003, t.size)
        bursts = ((t % 2.0) < 0.15) * 0.5 * np.sin(2 * np.pi * (700 + 10 * i) * t)
        samples = np.clip((noise + bursts) * 32767, -32768, 32767).astype("<i2")
        with wave.open(str(root / f"f{i:03}.wav"), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(samples.tobytes())


def timed(corpus, detector):
    """Wall and CPU seconds of one run (CPU: this process's threads; a detector process's own
    time is not in it), and its trigger count."""
    wall, cpu = time.perf_counter(), time.process_time()
    run = tv_replay.run(str(corpus), detector=detector, rate=RATE, jobs=1)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    return wall, cpu, sum(len(f.triggers) for f in run.files)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    minutes = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    kinds = {
        "built-in": None,
        "Python callable": NumpyEnergy(),
        "--detector-cmd": tv_replay.Command(
            f"{sys.executable} {HERE / 'numpy_energy_process.py'}"),
    }
    with tempfile.TemporaryDirectory() as work:
        corpus = Path(work)
        write_corpus(corpus, minutes)
        hours = minutes / 60.0
        walls = {kind: [] for kind in kinds}
        cpus = {kind: [] for kind in kinds}
        triggers = {}
        for _ in range(rounds):
            for kind, detector in kinds.items():
                wall, cpu, count = timed(corpus, detector)
                walls[kind].append(wall / hours)
                cpus[kind].append(cpu / hours)
                triggers.setdefault(kind, count)
    print(f"load average: {open('/proc/loadavg').read().split()[:3]}")
    print(f"{minutes} min of 16 kHz audio, {rounds} rounds, jobs=1; seconds per hour of audio")
    wall = {kind: statistics.median(values) for kind, values in walls.items()}
    cpu = {kind: statistics.median(values) for kind, values in cpus.items()}
    for kind in kinds:
        print(f"  {kind:16} wall median {wall[kind]:7.3f} s/h, CPU median {cpu[kind]:7.3f} s/h "
              f"(wall runs: {', '.join(f'{v:.2f}' for v in walls[kind])}; "
              f"triggers {triggers[kind]})")
    print(f"  callable / built-in:       wall {wall['Python callable'] / wall['built-in']:.2f}x, "
          f"CPU {cpu['Python callable'] / cpu['built-in']:.2f}x")
    print(f"  --detector-cmd / callable: wall "
          f"{wall['--detector-cmd'] / wall['Python callable']:.2f}x")


if __name__ == "__main__":
    main()
