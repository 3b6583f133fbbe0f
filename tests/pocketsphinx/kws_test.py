#!/usr/bin/python3
"""The pocketsphinx keyword-spotting plug-in run as a user runs it, against pocketsphinx's own
programs on the same audio: pocketsphinx_continuous and pocketsphinx_batch.

Usage: kws_test.py TV_REPLAY POCKETSPHINX_KWS_SO

A small corpus is spoken at test time with flite (16 kHz voices): phrases and the keyword placed
with silences between them, so that each keyword's event is known from where it was put. The tool
replays it at 16 kHz through the plug-in; pocketsphinx_continuous decodes each file with the same
keyphrase, threshold and settings (-remove_silence no: frames are file time). Checked: the
plug-in's detections are pocketsphinx's, one for one, each at its own time within TOLERANCE_S of
the engine's keyphrase end and with its score; every keyword event is hit and nothing else
triggers; a reset leaves the plug-in as a fresh one (one worker replaying every file in turn
prints what three workers on one file each print); a run at the default 48 kHz is refused up
front, naming the rate. pocketsphinx_batch, decoding the whole corpus from a control file with the
same settings, finds as many detections per file, each starting (its segment's first frame) before
the plug-in's time and within the keyword's length of it; the end it gives (that of the file's
first detection) is within TOLERANCE_S of the plug-in's time.
"""
import os
import re
import subprocess
import sys
import tempfile
import wave

RATE = 16000
VOICE = "slt"
KEYWORD = "computer"
THRESHOLD = "1e-20"
# The plug-in reports a detection at the end of the keyphrase's last frame, (f + 1) / 100 s;
# pocketsphinx_continuous prints its first sample, f / 100 s: one 10 ms frame apart, plus float
# printing. Anything beyond would mean the two decoded different audio.
TOLERANCE_S = 0.015

# Each file: pieces in order, a number being that many seconds of silence.
CORPUS = {
    "one.wav": [0.4, "please turn on the light", 0.3, KEYWORD, 0.4],
    "two.wav": [0.3, KEYWORD, 0.5, "the weather is nice today", 0.4, KEYWORD, 0.3],
    "none.wav": [0.3, "what time is it now", 0.3],
}


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def speak(text, scratch):
    path = os.path.join(scratch, "piece.wav")
    subprocess.run(["flite", "-voice", VOICE, "-t", text, "-o", path], check=True)
    with wave.open(path, "rb") as piece:
        if piece.getframerate() != RATE or piece.getnchannels() != 1 or piece.getsampwidth() != 2:
            fail(f"flite's {VOICE} voice gave {piece.getparams()}, not 16-bit mono {RATE} Hz")
        return piece.readframes(piece.getnframes())


def build_corpus(corpus_dir, scratch):
    """Writes the files and returns the keyword events as (file, start_s, end_s)."""
    events = []
    for name, pieces in CORPUS.items():
        audio = b""
        for piece in pieces:
            if isinstance(piece, float):
                audio += b"\0\0" * round(piece * RATE)
                continue
            start_s = len(audio) / 2 / RATE
            audio += speak(piece, scratch)
            if piece == KEYWORD:
                events.append((name, start_s, len(audio) / 2 / RATE))
        with wave.open(os.path.join(corpus_dir, name), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(audio)
    return events


def engine_detections(path):
    """pocketsphinx_continuous's keyphrase detections of one file: (start_s, end_s, probability),
    in time order (it prints an utterance's newest first)."""
    run = subprocess.run(
        ["pocketsphinx_continuous", "-infile", path, "-keyphrase", KEYWORD, "-kws_threshold",
         THRESHOLD, "-remove_silence", "no", "-time", "yes", "-logfn", "/dev/null"],
        capture_output=True, text=True, check=True)
    found = []
    for line in run.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0] == KEYWORD:
            found.append((float(fields[1]), float(fields[2]), float(fields[3])))
    return sorted(found)


def batch_detections(corpus, names):
    """pocketsphinx_batch over every file: {name: (sorted first frames, the last frame it gives)}.
    Its -hypseg line is "uttid S s T t A a L l", then per detection, newest first, "sf ascr lscr
    word", then the end frame of the oldest one."""
    control = os.path.join(corpus, "control.txt")
    hypseg = os.path.join(corpus, "hypseg.txt")
    with open(control, "w") as listing:
        listing.write("".join(os.path.splitext(name)[0] + "\n" for name in names))
    subprocess.run(
        ["pocketsphinx_batch", "-adcin", "yes", "-cepdir", corpus, "-cepext", ".wav", "-ctl",
         control, "-keyphrase", KEYWORD, "-kws_threshold", THRESHOLD, "-remove_silence", "no",
         "-hypseg", hypseg, "-logfn", "/dev/null"], capture_output=True, check=True)
    found = {}
    with open(hypseg) as lines:
        for line in lines:
            fields = line.split()
            segments = fields[9:-1] if len(fields) > 9 else []
            starts = sorted(int(segments[i]) for i in range(0, len(segments), 4))
            found[fields[0] + ".wav"] = (starts, int(fields[-1]) if starts else None)
    return found


def tool_detections(out):
    """The TRIGGER lines of a --verbose run: {file name: [(t_s, confidence)]}."""
    found = {}
    for line in out.splitlines():
        match = re.fullmatch(r"TRIGGER  (\S+)  t=(\S+)s  confidence=(\S+)", line)
        if match:
            name = os.path.basename(match.group(1))
            found.setdefault(name, []).append((float(match.group(2)), float(match.group(3))))
    return found


def main():
    tool, plugin = sys.argv[1], sys.argv[2]
    args = f"--keyphrase {KEYWORD} --threshold {THRESHOLD}"
    with tempfile.TemporaryDirectory() as scratch:
        corpus = os.path.join(scratch, "corpus")
        os.mkdir(corpus)
        events = build_corpus(corpus, scratch)
        events_csv = os.path.join(scratch, "events.csv")
        with open(events_csv, "w") as table:
            table.write("file,start,end,label\n")
            for name, start_s, end_s in events:
                table.write(f"{name},{start_s:.4f},{end_s:.4f},{KEYWORD}\n")
            table.write("none.wav\n")

        refused = subprocess.run([tool, "run", corpus, "--detector-plugin", plugin,
                                  "--detector-args", args], capture_output=True, text=True)
        if refused.returncode != 64 or "does not accept 48000 Hz" not in refused.stderr:
            fail(f"a run at 48 kHz: status {refused.returncode}, stderr {refused.stderr!r}")

        def replay(jobs):
            return subprocess.run([tool, "run", corpus, "--detector-plugin", plugin,
                                   "--detector-args", args, "--target-rate", str(RATE),
                                   "--events", events_csv, "--verbose", "--jobs", str(jobs)],
                                  capture_output=True, text=True)

        run = replay(1)
        print(run.stdout)
        if run.returncode != 0:
            fail(f"tv-replay exited {run.returncode}: {run.stderr}")
        fresh = replay(len(CORPUS))
        if fresh.stdout != run.stdout:
            fail(f"a fresh plug-in per file printed otherwise:\n{fresh.stdout}")
        found = tool_detections(run.stdout)

        offsets = []
        for name in CORPUS:
            engine = engine_detections(os.path.join(corpus, name))
            ours = found.get(name, [])
            if len(engine) != len(ours):
                fail(f"{name}: pocketsphinx detected {engine}, the plug-in {ours}")
            for (start_s, end_s, probability), (t_s, score) in zip(engine, ours):
                offsets.append(t_s - end_s)
                if abs(t_s - end_s) > TOLERANCE_S:
                    fail(f"{name}: detection at {t_s} s, pocketsphinx's keyphrase ends at {end_s} s")
                if abs(score - probability) > 1e-3:
                    fail(f"{name}: score {score}, pocketsphinx's probability {probability}")
        batch = batch_detections(corpus, list(CORPUS))
        longest_s = max(end_s - start_s for _, start_s, end_s in events)
        for name in CORPUS:
            starts, last_end = batch.get(name, ([], None))
            ours = [t_s for t_s, _ in found.get(name, [])]
            if len(starts) != len(ours):
                fail(f"{name}: pocketsphinx_batch found segments from frames {starts}, the plug-in "
                     f"{ours}")
            for start, t_s in zip(starts, ours):
                if not 0 < t_s - start / 100 <= longest_s + TOLERANCE_S:
                    fail(f"{name}: detection at {t_s} s, pocketsphinx_batch's segment starts at "
                         f"frame {start}")
            if ours and abs(ours[0] - last_end / 100) > TOLERANCE_S:
                fail(f"{name}: first detection at {ours[0]} s, pocketsphinx_batch's ends at frame "
                     f"{last_end}")
        if sum(len(found.get(name, [])) for name in CORPUS) != len(events):
            fail(f"{len(events)} keyword events, detections {found}")
        print(f"{len(offsets)} detections; offsets from pocketsphinx's keyphrase end (s): "
              + " ".join(f"{offset:+.3f}" for offset in offsets))
    print("PASS")


if __name__ == "__main__":
    main()
