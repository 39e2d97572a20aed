#!/usr/bin/env python3
"""Draws the product's icons as PNG files (16 and 32 pixels): the tray's normal, protection-off, scanning and
waiting icons, which are also the frames of its animation, and the image of the main window and the popups.

The pictures are plain shapes (a shield with one sign on it) drawn with 8x8 supersampling, so that they stay
calm and clear at 16 pixels. Python's standard library only: run it after changing a picture and commit the
files it writes (resources/icons/).

    scripts/draw_icons.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 8

# Colours: one calm blue for the product, grey when protection is off, a deeper blue while it works.
BLUE = (0x1F, 0x6F, 0xB5)
BLUE_DARK = (0x14, 0x4E, 0x85)
GREY = (0x8A, 0x93, 0x9C)
GREY_DARK = (0x5E, 0x66, 0x6E)
AMBER = (0xE0, 0x9A, 0x1E)
WHITE = (0xFF, 0xFF, 0xFF)


def shield(x, y):
    """The shield's outline in a unit square: a flat top with rounded shoulders, sides curving to a point."""
    if y < 0.06 or y > 0.96:
        return False
    if y < 0.55:
        half = 0.40
        # rounded shoulders
        if y < 0.16:
            dy = 0.16 - y
            half = 0.40 - (0.10 - math.sqrt(max(0.0, 0.10 * 0.10 - dy * dy))) if dy < 0.10 else 0.30
    else:
        t = (y - 0.55) / 0.41
        half = 0.40 * math.cos(t * math.pi / 2) ** 0.8
    return abs(x - 0.5) <= half


def inner_shield(x, y, inset):
    """The shield shrunk toward its centre, for the rim."""
    cx, cy = 0.5, 0.48
    s = 1 - 2 * inset
    return shield(cx + (x - cx) / s, cy + (y - cy) / s)


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def polyline(points, width):
    def inside(x, y):
        return any(segment_distance(x, y, points[i], points[i + 1]) <= width / 2 for i in range(len(points) - 1))
    return inside


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= width / 2


def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def sign(name, size):
    # Strokes a little heavier at 16 pixels, where a thin line turns to mush.
    w = 0.14 if size <= 16 else 0.11
    if name == "check":
        return polyline([(0.31, 0.47), (0.45, 0.62), (0.70, 0.34)], w)
    if name == "dash":
        # On whole pixels: rows 6-7 of 16, 13-15 of 32.
        y, w = (7 / 16, 2 / 16) if size <= 16 else (14.5 / 32, 3 / 32)
        return polyline([(0.34, y), (0.66, y)], w)
    if name == "lens":
        return union(ring(0.46, 0.42, 0.13, w * 0.85), polyline([(0.56, 0.53), (0.68, 0.66)], w))
    if name == "dots":
        r = 0.065 if size <= 16 else 0.055
        return union(disc(0.32, 0.46, r), disc(0.50, 0.46, r), disc(0.68, 0.46, r))
    raise ValueError(name)


ICONS = {
    # name: (fill, rim, sign, sign colour)
    "tray_normal": (BLUE, BLUE_DARK, "check", WHITE),
    "tray_off": (GREY, GREY_DARK, "dash", AMBER),
    "tray_scanning": (BLUE_DARK, BLUE_DARK, "lens", WHITE),
    "tray_waiting": (BLUE, BLUE_DARK, "dots", WHITE),
}


def draw(name, size):
    fill, rim, mark, mark_colour = ICONS[name]
    inside_mark = sign(mark, size)
    rim_inset = 1.0 / size  # one pixel of rim
    pixels = bytearray()
    for py in range(size):
        pixels.append(0)  # PNG filter type: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if not shield(x, y):
                        continue
                    if inside_mark(x, y):
                        c = mark_colour
                    elif inner_shield(x, y, rim_inset):
                        c = fill
                    else:
                        c = rim
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
                    acc[3] += 1
            n = acc[3]
            if n == 0:
                pixels += bytes(4)
            else:
                pixels += bytes([round(acc[0] / n), round(acc[1] / n), round(acc[2] / n),
                                 round(255 * n / (SAMPLES * SAMPLES))])
    return png(size, size, bytes(pixels))


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "icons")
    os.makedirs(out, exist_ok=True)
    for name in ICONS:
        for size in (16, 32):
            with open(os.path.join(out, "%s_%d.png" % (name, size)), "wb") as f:
                f.write(draw(name, size))


if __name__ == "__main__":
    main()
