#!/usr/bin/env python3
"""Draws fennrake's icon and writes static/favicon.png (64 px) and static/favicon.ico (16, 32, 48
and 64 px, each stored as PNG). Standard library only; the output is the same on every run, so
the generated files are committed and this script is only run again when the drawing changes.

The icon: a crescent moon, filled with the blocky blue and violet mosaic of the page's animated
title, on a dark rounded square.

Usage: scripts/make_favicon.py [OUTPUT_DIR]   (default: static/ of the repository)
"""

import os
import random
import struct
import sys
import zlib

BACKGROUND = (46, 49, 50)
BORDER = (102, 102, 153)
SUPERSAMPLE = 4


def rounded_square_coverage(x, y, corner):
    """1 inside the unit square with rounded corners of radius corner, else 0 (x, y in [0, 1])."""
    cx = min(max(x, corner), 1 - corner)
    cy = min(max(y, corner), 1 - corner)
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= corner**2 else 0.0


def in_crescent(x, y):
    outer = (x - 0.5) ** 2 + (y - 0.52) ** 2 <= 0.36**2
    bite = (x - 0.66) ** 2 + (y - 0.40) ** 2 <= 0.30**2
    return outer and not bite


def draw(size, seed):
    """Returns size x size RGBA rows (bytes per row, without PNG filter bytes)."""
    rng = random.Random(seed)
    block = max(1, round(size / 16))
    tones = {}

    def tone(bx, by):
        if (bx, by) not in tones:
            r1, r2 = rng.random(), rng.random()
            tones[(bx, by)] = (40 + round(r1 * 170), 40 + round(r2 * 160), 255)
        return tones[(bx, by)]

    rows = []
    step = 1.0 / (size * SUPERSAMPLE)
    for py in range(size):
        row = bytearray()
        for px in range(size):
            square = border = moon = 0.0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px * SUPERSAMPLE + sx + 0.5) * step
                    y = (py * SUPERSAMPLE + sy + 0.5) * step
                    inside = rounded_square_coverage(x, y, 0.2)
                    square += inside
                    inner = rounded_square_coverage((x - 0.06) / 0.88, (y - 0.06) / 0.88, 0.16)
                    border += inside * (1 - inner)
                    moon += 1.0 if inside and in_crescent(x, y) else 0.0
            n = SUPERSAMPLE * SUPERSAMPLE
            square, border, moon = square / n, border / n, moon / n
            if square == 0:
                row += bytes(4)
                continue
            b = border / square
            base = [round(c * (1 - b) + d * b) for c, d in zip(BACKGROUND, BORDER)]
            m = moon / square
            t = tone(px // block, py // block)
            rgb = [round(c * (1 - m) + d * m) for c, d in zip(base, t)]
            row += bytes(rgb + [round(255 * square)])
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes). Icon directory entries point at PNG payloads."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    payload = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    return out + payload


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "static")
    images = [(s, png(draw(s, seed=s), s)) for s in (16, 32, 48, 64)]
    with open(os.path.join(out_dir, "favicon.png"), "wb") as f:
        f.write(images[-1][1])
    with open(os.path.join(out_dir, "favicon.ico"), "wb") as f:
        f.write(ico(images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
