#!/usr/bin/env python3
"""Draws the phone window's faces and writes them here as 24-bit BMPs:

  PHONE_CHBG        background of a call-history row (60 x 22): a light
                    band with a soft top highlight and a bottom rule; its
                    corners are kept when it is stretched over a row
  PHONE_DIOD_24X24  the favourites' state diodes, 5 frames of 24 x 24 on the
                    fuchsia mask: 0 grey (no phone), 1 green (reachable),
                    2 blue (SIP phone on), 3 red (talking, ringing),
                    4 orange (line busy)
  PHONE_KEY_BTN     a keypad key (two faces of 48 x 36 side by side: left
                    released, right pressed)
  PHONE_KEY_BTN_S   a small-style key (two faces of 40 x 26)

Run from anywhere: python3 res/images/make_phone_faces.py
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pictures import coverage, mix as _mix, rounded_rect as rounded  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MASK = (0xFF, 0x00, 0xFF)


def bmp24(pixels):
    h, w = len(pixels), len(pixels[0])
    row_bytes = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for r, g, b in pixels[y]:
            row += bytes((int(b), int(g), int(r)))
        row += bytes(row_bytes - len(row))
        data += row
    offset = 14 + 40
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def mix(a, b, t):
    return tuple(round(v) for v in _mix(a, b, t))


def row_background():
    w, h = 60, 22
    top, bottom = (0xFB, 0xFC, 0xFE), (0xEC, 0xF0, 0xF6)
    px = [[mix(top, bottom, y / (h - 1)) for _ in range(w)] for y in range(h)]
    for x in range(w):
        px[0][x] = (0xFF, 0xFF, 0xFF)
        px[h - 1][x] = (0xD6, 0xDC, 0xE6)
    return px


def diodes():
    size = 24
    colours = [((0xB8, 0xB8, 0xB8), (0x80, 0x80, 0x80)),
               ((0x5C, 0xD6, 0x4A), (0x2A, 0x8A, 0x1E)),
               ((0x4A, 0x9C, 0xF0), (0x1C, 0x5C, 0xB0)),
               ((0xF0, 0x50, 0x40), (0xA8, 0x1C, 0x14)),
               ((0xFF, 0xA8, 0x30), (0xC0, 0x6A, 0x08))]
    rows = [[] for _ in range(size)]
    cx, cy, r = 12.0, 12.0, 5.5
    for light, dark in colours:
        for y in range(size):
            for x in range(size):
                d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if d2 > (r + 0.5) ** 2:
                    rows[y].append(MASK)
                elif d2 > (r - 1) ** 2:
                    rows[y].append(dark)
                else:
                    # a highlight towards the upper left
                    hl = max(0.0, 1 - ((x + 0.5 - cx + 2) ** 2 + (y + 0.5 - cy + 2) ** 2) / 9)
                    rows[y].append(mix(light, (0xFF, 0xFF, 0xFF), 0.6 * hl))
    return rows


def key_faces(w, h):
    """Two faces side by side on the window colour behind the key."""
    back = (0xED, 0xEF, 0xF0)
    rows = [[] for _ in range(h)]
    for pressed in (False, True):
        shape = rounded(1, 1, w - 1, h - 1, 5)
        inner = rounded(2, 2, w - 2, h - 2, 4)
        top = (0xC4, 0xCE, 0xDC) if pressed else (0xFF, 0xFF, 0xFF)
        bottom = (0xE6, 0xEA, 0xF0) if pressed else (0xDC, 0xE2, 0xEA)
        rim = (0x6A, 0x7C, 0x96) if pressed else (0xA6, 0xB2, 0xC2)
        for y in range(h):
            for x in range(w):
                a = coverage(shape, x, y)
                b = coverage(inner, x, y)
                fill = mix(top, bottom, y / (h - 1))
                c = mix(rim, fill, b)
                rows[y].append(mix(back, c, a))
    return rows


def main():
    out = {
        "PHONE_CHBG.bmp": row_background(),
        "PHONE_DIOD_24X24.bmp": diodes(),
        "PHONE_KEY_BTN.bmp": key_faces(48, 36),
        "PHONE_KEY_BTN_S.bmp": key_faces(40, 26),
    }
    for name, px in out.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(bmp24(px))


if __name__ == "__main__":
    main()
