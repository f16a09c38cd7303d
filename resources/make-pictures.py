#!/usr/bin/env python3
"""Draws Wendrix's application icon and the pictures of its two dialogs as PNG files.

Only the standard library is used, so the pictures can be redrawn anywhere:

    python3 resources/make-pictures.py [OUTPUT_DIR]

The icon (wendrix-SIZE.png) is RGBA and smoothed by supersampling. The dialog pictures
(info.png 32 x 32, execute.png 34 x 34) are 24 bits per pixel without alpha and hard-edged:
the dialogs leave out every pixel of the bottom-left pixel's colour, so the background must be
one plain colour that no other pixel has.
"""

import math
import os
import struct
import sys
import zlib

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# Key colour of the dialog pictures; no drawn pixel uses it.
BACKGROUND = (255, 0, 255)


def write_png(path, width, height, rows, alpha):
    """rows: list of rows, each a list of (r, g, b) or (r, g, b, a) tuples."""
    channels = 4 if alpha else 3
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw.extend(pixel[:channels])

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    colour_type = 6 if alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


# Shapes live in a unit square (0..1 both ways, y downwards); each is (test, colour).


def rounded_rect(x0, y0, x1, y1, r=0.0):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + 1e-12

    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in < (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def polygon(points):
    def inside(x, y):
        result = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                result = not result
        return result

    return inside


def render(shapes, size, samples, background):
    """Paints shapes in order; the last shape that holds a sample gives its colour."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour = background
                    for inside, c in reversed(shapes):
                        if inside(x, y):
                            colour = c
                            break
                    a = colour[3] if len(colour) > 3 else 255
                    for i in range(3):
                        acc[i] += colour[i] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append((rgb[0], rgb[1], rgb[2], round(alpha)))
        rows.append(row)
    return rows


def icon_shapes():
    """A program window holding a process list, with a load gauge underneath."""
    frame = (40, 52, 70)
    title = (38, 110, 196)
    body = (246, 248, 251)
    line = (176, 186, 200)
    shapes = [
        (rounded_rect(0.06, 0.10, 0.94, 0.90, 0.08), frame),
        (rounded_rect(0.10, 0.14, 0.90, 0.27, 0.04), title),
        (rounded_rect(0.78, 0.175, 0.86, 0.235, 0.015), (232, 86, 74)),
        (rounded_rect(0.10, 0.30, 0.90, 0.86, 0.03), body),
    ]
    # Rows of the list: a coloured marker and a bar of text each.
    markers = [(76, 175, 80), (255, 179, 0), (38, 110, 196), (156, 39, 176)]
    lengths = [0.52, 0.40, 0.58, 0.34]
    for i, (marker, length) in enumerate(zip(markers, lengths)):
        top = 0.35 + i * 0.095
        shapes.append((rounded_rect(0.15, top, 0.22, top + 0.06, 0.012), marker))
        shapes.append((rounded_rect(0.27, top + 0.01, 0.27 + length, top + 0.05, 0.02), line))
    # Load gauge: a trough, two thirds filled.
    shapes.append((rounded_rect(0.15, 0.74, 0.85, 0.81, 0.035), (210, 216, 226)))
    shapes.append((rounded_rect(0.15, 0.74, 0.62, 0.81, 0.035), (67, 160, 71)))
    return shapes


def info_shapes(size):
    """A monitor showing a white "i"."""
    u = 1.0 / size
    bezel = (72, 78, 90)
    screen = (24, 72, 150)
    return [
        (rounded_rect(12 * u, 25 * u, 20 * u, 27 * u), (96, 102, 114)),  # neck
        (rounded_rect(8 * u, 27 * u, 24 * u, 30 * u, 1 * u), bezel),  # foot
        (rounded_rect(1 * u, 2 * u, 31 * u, 25 * u, 2 * u), bezel),
        (rounded_rect(3 * u, 4 * u, 29 * u, 22 * u), screen),
        (rounded_rect(3 * u, 4 * u, 29 * u, 6 * u), (60, 120, 210)),  # light edge
        (disc(16 * u, 8.5 * u, 1.9 * u), (255, 255, 255)),
        (rounded_rect(14 * u, 11 * u, 18 * u, 20 * u), (255, 255, 255)),
        (rounded_rect(12 * u, 11 * u, 14 * u, 13 * u), (255, 255, 255)),
        (rounded_rect(12 * u, 18 * u, 20 * u, 20 * u), (255, 255, 255)),
        (rounded_rect(26 * u, 23 * u, 28 * u, 24 * u), (120, 220, 120)),  # power light
    ]


def execute_shapes(size):
    """A green start button with a white arrow; the outermost pixel ring stays background."""
    u = 1.0 / size
    c = 17 * u
    return [
        (disc(c, c, 15.5 * u), (20, 90, 30)),
        (disc(c, c, 14.2 * u), (56, 160, 64)),
        (ring(c, c, 12.6 * u, 11.4 * u), (110, 200, 110)),
        (polygon([(12.5 * u, 9 * u), (25.5 * u, 17 * u), (12.5 * u, 25 * u)]), (255, 255, 255)),
    ]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)

    for size in ICON_SIZES:
        samples = 8 if size <= 32 else (4 if size <= 64 else 3)
        rows = render(icon_shapes(), size, samples, (0, 0, 0, 0))
        write_png(os.path.join(out, "wendrix-%d.png" % size), size, size, rows, alpha=True)

    for name, size, shapes in (("info.png", 32, info_shapes), ("execute.png", 34, execute_shapes)):
        rows = render(shapes(size), size, 1, BACKGROUND)
        flat = [[p[:3] for p in row] for row in rows]
        used = {p for row in flat for p in row} - {BACKGROUND}
        assert flat[size - 1][0] == BACKGROUND, name
        assert all(p != BACKGROUND for p in used), name
        write_png(os.path.join(out, name), size, size, flat, alpha=False)


if __name__ == "__main__":
    main()
