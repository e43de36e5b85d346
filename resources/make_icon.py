#!/usr/bin/env python3
"""Writes the program's icon: one ICO file with 16, 24, 32 and 48 pixel
images, 32 bits per pixel with alpha, in device-independent-bitmap form.

The artwork is drawn here from geometry alone (a blue rounded tile with a
white downward arrow over a green bar: "apply the patch"), so the file is the
same on every run.

usage: make_icon.py OUTPUT.ico
"""

import struct
import sys

SIZES = (16, 24, 32, 48)
SUPERSAMPLE = 4


def inside_rounded_square(x, y, lo, hi, radius):
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_arrow(x, y):
    # Unit coordinates, y downwards: a shaft and a head pointing down.
    if 0.42 <= x <= 0.58 and 0.18 <= y <= 0.52:
        return True
    if 0.48 <= y <= 0.70:
        half = (0.70 - y) * 1.0
        return abs(x - 0.5) <= half
    return False


def inside_bar(x, y):
    return 0.26 <= x <= 0.74 and 0.76 <= y <= 0.84


def shade(x, y):
    """Colour (r, g, b, a) of one sample point in unit coordinates."""
    if not inside_rounded_square(x, y, 0.04, 0.96, 0.20):
        return (0, 0, 0, 0)
    if inside_arrow(x, y):
        return (255, 255, 255, 255)
    if inside_bar(x, y):
        return (96, 200, 96, 255)
    # Tile: a vertical gradient from light to deep blue.
    t = (y - 0.04) / 0.92
    return (int(60 - 30 * t), int(130 - 60 * t), int(220 - 50 * t), 255)


def render(size):
    """Rows top to bottom of (b, g, r, a) pixels, antialiased by supersampling."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3]:
                r, g, b = (int(round(c / acc[3])) for c in acc[:3])
            else:
                r = g = b = 0
            row.append((b, g, r, int(round(alpha))))
        rows.append(row)
    return rows


def dib(size):
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for px in row for c in px) for row in reversed(rows))
    # The AND mask: one bit per pixel, rows padded to 32 bits; set where transparent.
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    images = [dib(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
