#!/usr/bin/env python3
"""examples/numpy_energy.py's detector behind the process protocol (docs/detectors.md), one block
per message: the same detector as tv_replay.run(detector=NumpyEnergy()), reached through
--detector-cmd, for bench/python_detector_bench.py."""
import struct
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from numpy_energy import NumpyEnergy  # noqa: E402


def read_exactly(stream, size):
    data = stream.read(size)
    if len(data) != size:
        raise EOFError
    return data


def main():
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    read_exactly(stdin, 20)  # magic, version, rate, block, window
    stdout.write(b"TVDP" + struct.pack("<I", 1))
    stdout.flush()
    detector = NumpyEnergy()
    while True:
        tag = stdin.read(1)
        if not tag:
            return
        if tag == b"S":
            (length,) = struct.unpack("<I", read_exactly(stdin, 4))
            read_exactly(stdin, length + 8)
        elif tag == b"B":
            (count,) = struct.unpack("<I", read_exactly(stdin, 4))
            block = np.frombuffer(read_exactly(stdin, 4 * count), dtype="<f4").reshape(1, count)
            stdout.write(struct.pack("<f", detector(block)[0]))
            stdout.flush()
        elif tag == b"E":
            stdout.write(b"TVDE")
            stdout.flush()


if __name__ == "__main__":
    main()
