#!/usr/bin/env python3
"""Draws the failure screens' warning icon: a yellow triangle with a black outline and a black
exclamation mark, with an alpha channel, written as WarningIcon.png beside this script. Plain
Python (zlib + struct); edges are anti-aliased by 4 x 4 supersampling.

The shapes are laid out on a 56 x 55 grid, and the screen draws the icon into a 64 x 64 square.
The image has twice the pixels of that square (128 x 128), so that at 200 % scaling it is drawn
pixel for pixel and at 100 % and 150 % it is scaled down, never up: a smaller image, enlarged,
looks soft at 150 % and 200 %."""

import math
import os
import struct
import zlib

GRID_WIDTH, GRID_HEIGHT = 56, 55     # the grid the shapes below are laid out on
WIDTH, HEIGHT = 128, 128             # the image: 2 x the 64 x 64 square it is drawn into
SAMPLES = 4

YELLOW = (255, 204, 0)
BLACK = (0, 0, 0)

# Outer triangle (the black outline) and inner triangle (the yellow face), in grid units.
OUTER = [(28.0, 1.5), (54.5, 53.0), (1.5, 53.0)]
INSET = 3.2


def inset_triangle(points, d):
    cx = sum(p[0] for p in points) / 3.0
    cy = sum(p[1] for p in points) / 3.0
    # Move every vertex toward the centroid so every edge moves inward by about d.
    result = []
    for (x, y) in points:
        vx, vy = cx - x, cy - y
        length = math.hypot(vx, vy)
        scale = d * 2.0 / length
        result.append((x + vx * scale, y + vy * scale))
    return result


INNER = inset_triangle(OUTER, INSET)


def inside_triangle(px, py, tri):
    (x1, y1), (x2, y2), (x3, y3) = tri

    def side(ax, ay, bx, by):
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax)

    d1 = side(x1, y1, x2, y2)
    d2 = side(x2, y2, x3, y3)
    d3 = side(x3, y3, x1, y1)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def inside_mark(px, py):
    # The bar of the exclamation mark narrows toward the bottom; the dot is a disc.
    top, bottom = 17.0, 39.0
    if top <= py <= bottom:
        half = 3.2 - 1.2 * (py - top) / (bottom - top)
        return abs(px - 28.0) <= half
    return math.hypot(px - 28.0, py - 45.5) <= 3.0


def colour_at(px, py):
    if not inside_triangle(px, py, OUTER):
        return None
    if inside_triangle(px, py, INNER) and not inside_mark(px, py):
        return YELLOW
    return BLACK


def render():
    rows = []
    for y in range(HEIGHT):
        row = bytearray([0])  # PNG filter type: none
        for x in range(WIDTH):
            r = g = b = 0
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((x + (sx + 0.5) / SAMPLES) * GRID_WIDTH / WIDTH,
                                  (y + (sy + 0.5) / SAMPLES) * GRID_HEIGHT / HEIGHT)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        hits += 1
            if hits == 0:
                row += bytes((0, 0, 0, 0))
            else:
                alpha = round(255 * hits / (SAMPLES * SAMPLES))
                row += bytes((r // hits, g // hits, b // hits, alpha))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "WarningIcon.png")
    with open(path, "wb") as f:
        f.write(png)
    print(path, len(png), "bytes")


if __name__ == "__main__":
    main()
