#!/usr/bin/env python3
"""Draws the program's icon: a rounded #4f46e5 square carrying a white chain-link mark (two
open rounded halves facing each other, a short bar between them), as 8-bit RGBA PNG.

    make-icon.py [OUT.png [SIZE]]     (default: tray-icon.png, 32)

The drawing lives on a 32-unit grid and is scaled to SIZE pixels; tray-icon.png is the
32-pixel drawing that the program embeds, and the build draws the packaging icons
(32, 128 and 512 pixels) with the same code."""
import math
import struct
import sys
import zlib

GRID = 32
SAMPLES = 4  # per axis, for smooth edges
INDIGO = (0x4F, 0x46, 0xE5)
STROKE = 1.25  # half width of the mark's lines


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - (hw - r)
    qy = abs(py - cy) - (hh - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def edges(px, py):
    """Signed distances (grid units) to every edge the drawing tests against; the drawing
    is decided by their signs alone."""
    return (
        rounded_box(px, py, 16, 16, 16, 16, 7),  # the square
        abs(rounded_box(px, py, 11, 16, 6.5, 5.5, 5.5)) - STROKE,  # left half's outline ...
        px - 12.5,  # ... open on its right side
        abs(rounded_box(px, py, 21, 16, 6.5, 5.5, 5.5)) - STROKE,  # right half's outline ...
        19.5 - px,  # ... open on its left side
        segment(px, py, 12.5, 16, 19.5, 16) - STROKE,  # the bar
    )


def square(d):
    return d[0] <= 0


def mark(d):
    return (d[1] <= 0 and d[2] <= 0) or (d[3] <= 0 and d[4] <= 0) or d[5] <= 0


def pixels(size):
    unit = GRID / size  # grid units per pixel
    # Every distance above changes by at most the distance moved, so where all of them at a
    # pixel's centre are further than its farthest sample, every sample agrees with the
    # centre and the pixel needs no sampling: same result, far fewer evaluations.
    reach = math.hypot(0.5 - 0.5 / SAMPLES, 0.5 - 0.5 / SAMPLES) * unit
    n = SAMPLES * SAMPLES
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            centre = edges((x + 0.5) * unit, (y + 0.5) * unit)
            if min(abs(d) for d in centre) > reach:
                bg = n if square(centre) else 0
                fg = bg if mark(centre) else 0
            else:
                bg = fg = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        d = edges((x + (sx + 0.5) / SAMPLES) * unit, (y + (sy + 0.5) / SAMPLES) * unit)
                        if square(d):
                            bg += 1
                            fg += mark(d)
            a = bg / n
            m = fg / bg if bg else 0.0
            rgb = [round(c * (1 - m) + 255 * m) for c in INDIGO]
            row += bytes(rgb + [round(255 * a)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(size), 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "tray-icon.png"
    size = int(sys.argv[2]) if len(sys.argv) > 2 else GRID
    with open(out, "wb") as f:
        f.write(png(size))
