#!/usr/bin/env python3
"""Writes a corpus for the shard tests: COUNT mono 16-bit 16 kHz WAV files of tone bursts in
quiet noise, of many lengths, in a few directories, with a manifest (some expectations wrong on
purpose, so that the reports hold failures), one file that does not load, and one name that
JUnit has to escape.

usage: make_corpus.py DIR COUNT
"""
import json
import math
import os
import random
import struct
import sys
import wave

RATE = 16000


def write_wav(path, bursts, seconds, rng):
    frames = int(seconds * RATE)
    samples = [int(rng.gauss(0, 30)) for _ in range(frames)]
    for b in range(bursts):
        start = int((0.1 + b * 0.5) * RATE)
        for i in range(start, min(start + int(0.2 * RATE), frames)):
            samples[i] += int(12000 * math.sin(2 * math.pi * 1000 * i / RATE))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack("<%dh" % frames, *(max(-32768, min(32767, s)) for s in samples)))


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(12)
    entries = []
    for n in range(count):
        directory = ["alarm", "doorbell", "tv/news", "tv/music"][n % 4]
        name = "a&b <%d>.wav" % n if n == 5 else "clip_%04d.wav" % n
        bursts = n % 4
        seconds = max(0.1 + bursts * 0.5, 0.3 + (n * 7 % 23) / 10.0)
        os.makedirs(os.path.join(root, directory), exist_ok=True)
        write_wav(os.path.join(root, directory, name), bursts, seconds, rng)
        expected = bursts + (1 if n % 7 == 3 else 0)  # every seventh expectation is wrong
        entries.append({"wav": directory + "/" + name, "expected_triggers": expected,
                        "tolerance": 0})
    with open(os.path.join(root, "alarm", "broken.wav"), "wb") as out:
        out.write(b"RIFF\x04\x00\x00\x00WAVEjunk")
    with open(os.path.join(root, "manifest.json"), "w") as out:
        json.dump({"files": entries}, out, indent=2)


main()
