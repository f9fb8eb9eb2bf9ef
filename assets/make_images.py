#!/usr/bin/env python3
"""Draws the Orlinde app mark and writes assets/logo.png and assets/app.ico.

The mark is a rounded-square tile with a cyan-to-violet gradient and a white
download glyph (a shaft, a down-pointing play-style arrow head and a tray).
Everything is drawn from signed distance functions, so edges are anti-aliased
at any size and the output is the same on every run. Standard library only.

Usage: python3 assets/make_images.py   (writes next to this script)
"""

import math
import os
import struct
import zlib

DESIGN = 500.0  # the mark is designed on a 500 x 500 canvas

# Gradient stops (the page's accent and accent2) and a deeper violet corner.
CYAN = (34, 211, 238)
VIOLET = (124, 92, 255)
DEEP = (76, 50, 200)
WHITE = (255, 255, 255)
SHADOW = (30, 18, 90)

TILE_RADIUS = 112.0


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


# --- signed distance functions (negative inside), in design units ----------


def sd_round_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_capsule(px, py, ax, ay, bx, by, r):
    pax, pay = px - ax, py - ay
    bax, bay = bx - ax, by - ay
    h = clamp((pax * bax + pay * bay) / (bax * bax + bay * bay))
    return math.hypot(pax - bax * h, pay - bay * h) - r


def sd_triangle(px, py, a, b, c):
    # Exact distance to a triangle (after Inigo Quilez), sign by winding.
    def sub(p, q):
        return (p[0] - q[0], p[1] - q[1])

    def dot(u, v):
        return u[0] * v[0] + u[1] * v[1]

    p = (px, py)
    e0, e1, e2 = sub(b, a), sub(c, b), sub(a, c)
    v0, v1, v2 = sub(p, a), sub(p, b), sub(p, c)
    best = float("inf")
    for e, v in ((e0, v0), (e1, v1), (e2, v2)):
        t = clamp(dot(v, e) / dot(e, e))
        dx, dy = v[0] - e[0] * t, v[1] - e[1] * t
        best = min(best, dx * dx + dy * dy)
    s = 1.0 if (e0[0] * e2[1] - e0[1] * e2[0]) > 0 else -1.0
    signs = (
        s * (v0[0] * e0[1] - v0[1] * e0[0]),
        s * (v1[0] * e1[1] - v1[1] * e1[0]),
        s * (v2[0] * e2[1] - v2[1] * e2[0]),
    )
    inside = min(signs) > 0
    d = math.sqrt(best)
    return -d if inside else d


def sd_tile(x, y):
    return sd_round_box(x, y, 250.0, 250.0, 250.0, 250.0, TILE_RADIUS)


# Arrow head corners, pulled in by the rounding radius so the rounded head
# keeps the designed outline.
HEAD_ROUND = 16.0
HEAD = ((250.0 - 104.0, 206.0), (250.0 + 104.0, 206.0), (250.0, 318.0))


def sd_glyph(x, y):
    shaft = sd_capsule(x, y, 250.0, 112.0, 250.0, 236.0, 29.0)
    head = sd_triangle(x, y, *HEAD) - HEAD_ROUND
    tray = sd_capsule(x, y, 146.0, 382.0, 354.0, 382.0, 25.0)
    return min(shaft, head, tray)


def tile_colour(x, y):
    # Diagonal gradient from the top-left to the bottom-right.
    t = clamp((x * 0.55 + y * 0.45) / DESIGN)
    col = mix(CYAN, VIOLET, smoothstep(0.05, 0.85, t))
    col = mix(col, DEEP, smoothstep(0.7, 1.0, t) * 0.55)
    # Soft light from the top-left corner for depth.
    glow = clamp(1.0 - math.hypot(x - 90.0, y - 40.0) / 360.0)
    col = mix(col, WHITE, 0.22 * glow * glow)
    return col


def shade(x, y, px):
    """Colour and alpha of the mark at design point (x, y); px is the size of
    one output pixel in design units (used for anti-aliasing)."""
    d_tile = sd_tile(x, y)
    tile_a = clamp(0.5 - d_tile / px)
    if tile_a <= 0.0:
        return (0.0, 0.0, 0.0), 0.0
    col = tile_colour(x, y)
    # Hairline highlight just inside the tile edge.
    rim = clamp(1.0 - abs(d_tile + 3.0 * px / 2.0 + 2.0) / max(px, 3.0))
    col = mix(col, WHITE, 0.18 * rim)
    # Blurred shadow under the glyph, then the glyph itself.
    d_shadow = sd_glyph(x, y - 9.0)
    col = mix(col, SHADOW, 0.30 * (1.0 - smoothstep(-6.0, 22.0, d_shadow)))
    glyph_a = clamp(0.5 - sd_glyph(x, y) / px)
    col = mix(col, WHITE, glyph_a)
    return col, tile_a


def render(size, samples):
    """RGBA rows (bytes per row) of the mark at size x size pixels, with
    samples x samples points per pixel."""
    scale = DESIGN / size
    px = scale / samples
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            r = g = b = a = 0.0
            for sj in range(samples):
                for si in range(samples):
                    x = (i + (si + 0.5) / samples) * scale
                    y = (j + (sj + 0.5) / samples) * scale
                    col, alpha = shade(x, y, px)
                    r += col[0] * alpha
                    g += col[1] * alpha
                    b += col[2] * alpha
                    a += alpha
            if a > 0.0:
                r, g, b = r / a, g / a, b / a  # straight (not premultiplied) alpha
            a /= samples * samples
            row += bytes(
                (round(clamp(r, 0, 255)), round(clamp(g, 0, 255)), round(clamp(b, 0, 255)),
                 round(a * 255)))
        rows.append(bytes(row))
    return rows


# --- PNG --------------------------------------------------------------------


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    out = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 0:
            p = 0
        elif kind == 1:
            p = a
        elif kind == 2:
            p = b
        elif kind == 3:
            p = (a + b) // 2
        else:
            p = paeth(a, b, c)
        out[i] = (x - p) & 0xFF
    return bytes(out)


def png_bytes(rows, size):
    bpp = 4
    prev = bytes(size * bpp)
    raw = bytearray()
    for row in rows:
        # Pick the filter with the smallest sum of signed residuals per row.
        best = None
        for kind in range(5):
            f = filter_row(kind, row, prev, bpp)
            score = sum(v if v < 128 else 256 - v for v in f)
            if best is None or score < best[0]:
                best = (score, kind, f)
        raw.append(best[1])
        raw += best[2]
        prev = row

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# --- ICO --------------------------------------------------------------------


def ico_bytes(rows, size):
    """One size x size 32-bit image as a BMP (colour plus 1-bit AND mask)."""
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):  # BMP rows go bottom-up
        bits = bytearray(mask_stride)
        for i in range(size):
            r, g, b, a = row[4 * i:4 * i + 4]
            xor += bytes((b, g, r, a))
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return icondir + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "logo.png"), "wb") as f:
        f.write(png_bytes(render(500, 1), 500))
    with open(os.path.join(here, "app.ico"), "wb") as f:
        f.write(ico_bytes(render(32, 4), 32))


if __name__ == "__main__":
    main()
