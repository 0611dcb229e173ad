#!/usr/bin/env python3
"""Draws tray-icon.png: a rounded #4f46e5 square carrying a white chain-link mark (two
open rounded halves facing each other, a short bar between them). 32 x 32, 8-bit RGBA.
Run it again only to change the drawing; the PNG is what the program embeds."""
import math
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4  # per axis, for smooth edges
INDIGO = (0x4F, 0x46, 0xE5)


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - (hw - r)
    qy = abs(py - cy) - (hh - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def square(px, py):
    return rounded_box(px, py, 16, 16, 16, 16, 7) <= 0


def mark(px, py):
    stroke = 1.25  # half width
    # Left half: outline of a stadium, open on its right side.
    left = abs(rounded_box(px, py, 11, 16, 6.5, 5.5, 5.5)) <= stroke and px <= 12.5
    right = abs(rounded_box(px, py, 21, 16, 6.5, 5.5, 5.5)) <= stroke and px >= 19.5
    bar = segment(px, py, 12.5, 16, 19.5, 16) <= stroke
    return left or right or bar


def pixels():
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            bg = fg = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = x + (sx + 0.5) / SAMPLES
                    py = y + (sy + 0.5) / SAMPLES
                    if square(px, py):
                        bg += 1
                        fg += mark(px, py)
            n = SAMPLES * SAMPLES
            a = bg / n
            m = fg / bg if bg else 0.0
            rgb = [round(c * (1 - m) + 255 * m) for c in INDIGO]
            row += bytes(rgb + [round(255 * a)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(), 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "tray-icon.png"
    with open(out, "wb") as f:
        f.write(png())
