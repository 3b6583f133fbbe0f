#!/usr/bin/env python3
"""An energy detector speaking tv_replay's process protocol (docs/detectors.md) on stdin/stdout.

Run it as: tv-replay run --detector-cmd 'python3 examples/energy_detector.py [--floor-db DB]
[--ceiling-db DB]'. The confidence is the block's RMS level in dBFS mapped linearly onto 0..1
between the floor (default -60) and the ceiling (default 0), computed exactly as the built-in
detector does, so both give the same float32 to the last bit:

  sum   = (l0 + l1) + (l2 + l3), sample i squared in double and added to l[i % 4] while a whole
          group of four remains; the remaining samples are added to l0
  level = 10 * log10(sum / count)        (minus infinity when sum is 0)
  conf  = float32(min((level - floor) / (ceiling - floor), 1)), and 0 unless that is > 0

It speaks version 2 of the protocol: it describes itself in the hello (a name and a version, any
rate, no detections of its own) and answers each block and file end with an empty list of
detections. Only the standard library is used. Logs go to stderr: stdout carries the protocol
alone.
"""
import argparse
import math
import struct
import sys

MAGIC = b"TVDP"
VERSION = 2
FILE_END_ANSWER = b"TVDE"
NAME = b"energy"
DETECTOR_VERSION = b"1.0"
FLAGS = 0  # bit 0 set: its detections, not a state machine, would give the triggers


def hello_answer():
    """"TVDP", the version spoken, and the description: flags, the rates accepted (none listed:
    any), the name and the version."""
    return (MAGIC + struct.pack("<III", VERSION, FLAGS, 0) + struct.pack("<I", len(NAME)) + NAME
            + struct.pack("<I", len(DETECTOR_VERSION)) + DETECTOR_VERSION)


def detections(found):
    """A count and (f64 time in seconds from the file's start, f32 score) per detection."""
    return struct.pack("<I", len(found)) + b"".join(struct.pack("<df", t, s) for t, s in found)


def block_confidence(samples, floor_db, ceiling_db):
    lanes = [0.0, 0.0, 0.0, 0.0]
    whole = len(samples) - len(samples) % 4
    for i in range(0, whole, 4):
        for lane in range(4):
            s = samples[i + lane]
            lanes[lane] += s * s
    for s in samples[whole:]:
        lanes[0] += s * s
    total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3])
    level = -math.inf if total == 0.0 else 10.0 * math.log10(total / len(samples))
    position = (level - floor_db) / (ceiling_db - floor_db)
    if not position > 0.0:
        return 0.0
    return min(position, 1.0)


def read_exactly(stream, size):
    data = stream.read(size)
    if len(data) != size:
        raise EOFError
    return data


def serve(args, stdin, stdout):
    magic, version, rate, block, window = struct.unpack("<4sIIII", read_exactly(stdin, 20))
    if magic != MAGIC:
        sys.exit("energy_detector: not the tv_replay detector protocol")
    stdout.write(hello_answer())
    stdout.flush()
    print(f"protocol {version}, {rate} Hz, blocks of {block}, window {window}", file=sys.stderr)
    while True:
        tag = stdin.read(1)
        if not tag:
            return  # end of input: the replay is over
        if tag == b"S":
            (length,) = struct.unpack("<I", read_exactly(stdin, 4))
            read_exactly(stdin, length + 8)  # key and duration: this detector needs neither
        elif tag == b"B":
            (count,) = struct.unpack("<I", read_exactly(stdin, 4))
            samples = struct.unpack(f"<{count}f", read_exactly(stdin, 4 * count))
            confidence = block_confidence(samples, args.floor_db, args.ceiling_db)
            stdout.write(struct.pack("<f", confidence) + detections([]))
            stdout.flush()
        elif tag == b"E":
            stdout.write(FILE_END_ANSWER + detections([]))
            stdout.flush()
        else:
            sys.exit(f"energy_detector: unknown message {tag!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--floor-db", type=float, default=-60.0)
    parser.add_argument("--ceiling-db", type=float, default=0.0)
    args = parser.parse_args()
    if not args.floor_db < args.ceiling_db:
        parser.error("--floor-db must be below --ceiling-db")
    try:
        serve(args, sys.stdin.buffer, sys.stdout.buffer)
    except EOFError:
        sys.exit("energy_detector: input ended inside a message")


if __name__ == "__main__":
    main()
