#!/usr/bin/python3
"""Measures a mix independently of the tool: for every placed clip, the written file minus its
background (both read back from disk), its SNR by the rule named, and where its first and last
non-zero samples lie.

usage: measure_mix.py OUT BACKGROUNDS [active-rms|peak-frame]
One line per event: KEY SNR_TAG MEASURED_DB START END FIRST END_FOUND, where START and END are the
event's times x rate (to 6 decimals) and FIRST / END_FOUND the first and one-past-the-last sample,
within the event's neighbourhood, where the extracted clip exceeds 3 quantisation steps.
"""
import json
import sys
import wave

import numpy as np


def read(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        data = np.frombuffer(w.readframes(w.getnframes()), "<i2")
        return w.getframerate(), data.astype(np.float64) / 32768.0


def level(clip, a, z, rule, rate):
    if rule == "active-rms":
        return np.mean(clip[a:z] ** 2)
    frame = max(1, round(0.02 * rate))
    return max(np.mean(clip[s:min(s + frame, z)] ** 2) for s in range(a, z, frame))


def main():
    out, backgrounds = sys.argv[1], sys.argv[2]
    rule = sys.argv[3] if len(sys.argv) > 3 else "active-rms"
    with open(out + "/manifest.json") as f:
        manifest = json.load(f)
    for entry in manifest["files"]:
        tags = entry["tags"]
        rate, mixed = read(out + "/" + entry["wav"])
        _, background = read(backgrounds + "/" + tags["background"])
        offset = round(float(tags["background_offset_s"]) * rate)
        background = background[offset:offset + len(mixed)]
        scale = 10 ** (float(tags.get("clip_fix_db", "0")) / 20)
        snr = tags.get("snr", "none")
        clip = mixed / scale if snr == "clean" else mixed / scale - background
        margin = round(0.2 * rate)
        for event in entry["events"]:
            start, end = event["start"] * rate, event["end"] * rate
            a, z = round(start), round(end)
            if snr == "clean":
                measured = float("nan")
            else:
                measured = 10 * np.log10(level(clip, a, z, rule, rate) /
                                         np.mean(background[a:z] ** 2))
            lo = max(0, a - margin)
            near = np.nonzero(np.abs(clip[lo:z + margin]) > 3 / 32768 / scale)[0]
            print(f"{entry['wav']} {snr} {measured:.6f} {start:.6f} {end:.6f} "
                  f"{lo + near[0]} {lo + near[-1] + 1}")


main()
