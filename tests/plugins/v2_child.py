"""A detector process of the protocol's second version for the tests, the process twin of
test_plugin_v2.c: it accepts 16000 Hz only and reports a detection at each sample that reaches 0.5
after one below it, at that sample's own time, its value as the score, and one more at the very end
of each file (score 0.25) in its file-end answer. A block's confidence is its first sample. With the
argument "huge-count" it answers the first block with a detection count beyond the protocol's
limit."""
import struct
import sys

RATE = 16000
NAME = b"v2-child"
VERSION = b"2.0 (crafted)"


def main():
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    mode = sys.argv[1] if len(sys.argv) > 1 else ""

    def send(data):
        stdout.write(data)
        stdout.flush()

    stdin.read(20)
    send(b"TVDP" + struct.pack("<IIII", 2, 1, 1, RATE) + struct.pack("<I", len(NAME)) + NAME
         + struct.pack("<I", len(VERSION)) + VERSION)
    position = 0
    previous = 0.0
    while True:
        tag = stdin.read(1)
        if not tag:
            return
        if tag == b"S":
            (length,) = struct.unpack("<I", stdin.read(4))
            stdin.read(length + 8)
            position, previous = 0, 0.0
        elif tag == b"B":
            (count,) = struct.unpack("<I", stdin.read(4))
            samples = struct.unpack(f"<{count}f", stdin.read(4 * count))
            found = []
            for offset, sample in enumerate(samples):
                if sample >= 0.5 > previous:
                    found.append(((position + offset) / RATE, sample))
                previous = sample
            position += count
            if mode == "huge-count":
                send(struct.pack("<fI", samples[0], 5000))
                return
            send(struct.pack("<fI", samples[0], len(found))
                 + b"".join(struct.pack("<df", t, s) for t, s in found))
        elif tag == b"E":
            send(b"TVDE" + struct.pack("<I", 1) + struct.pack("<df", position / RATE, 0.25))


main()
