#!/usr/bin/env python3
"""Prints "WIDTH HEIGHT COLOURS DOMINANT_SHARE" for an 8-bit RGB or RGBA PNG: how many distinct
pixel values it holds and the share of the commonest one. The browser tests use it to tell a
rendered page from a blank screenshot."""
import collections
import struct
import sys
import zlib


def chunks(data):
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def rows(raw, width, height, bpp):
    stride = width * bpp
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + previous[i]) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
            elif kind == 4:
                upper_left = previous[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, previous[i], upper_left)) & 0xFF
        yield line
        previous = line


def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(path + ": not a PNG")
    header = None
    compressed = b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace:
        sys.exit(path + ": only 8-bit RGB or RGBA PNGs without interlacing are read")
    bpp = 3 if colour_type == 2 else 4
    counts = collections.Counter()
    for line in rows(zlib.decompress(compressed), width, height, bpp):
        counts.update(bytes(line[i:i + bpp]) for i in range(0, len(line), bpp))
    dominant = counts.most_common(1)[0][1] / (width * height)
    print(width, height, len(counts), "%.4f" % dominant)


if __name__ == "__main__":
    main(sys.argv[1])
