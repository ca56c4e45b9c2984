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
  PHONE_ACT_21X21   the action keys' pictures, 4 frames of 21 x 21 on the
                    fuchsia mask: 0 transfer (a handset, an arrow onwards),
                    1 conference (a handset, a plus), 2 the round face
                    under the mute key's speaker, 3 delete (a backspace key)
  PHONE_YESNO_26X10 the call and hang-up keys' pictures, 2 frames of
                    26 x 10: 0 a green handset, 1 a red one put down

Run from anywhere: python3 res/images/make_phone_faces.py
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pictures import coverage, mix as _mix, rounded_rect as rounded, thick_line  # noqa: E402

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


# Edges are blended towards the key face the pictures sit on, so the
# binary fuchsia mask leaves no dark fringe.
KEY_FACE = (0xEE, 0xF1, 0xF5)
HANDSET = (0x2E, 0x44, 0x6A)
HANDSET_LIGHT = (0x6A, 0x86, 0xB4)
GREEN = (0x2C, 0x9C, 0x3C)
GREEN_LIGHT = (0x7A, 0xD0, 0x6C)
RED = (0xC8, 0x2A, 0x22)
RED_LIGHT = (0xF0, 0x80, 0x70)


def picture(w, h, layers, face=KEY_FACE):
    """Rows of one frame: each layer (shape, colour) painted in order over
    the mask; a pixel any layer touches is blended from the key face."""
    px = []
    for y in range(h):
        row = []
        for x in range(w):
            colour, alpha = None, 0.0
            for shape, c in layers:
                cov = coverage(shape, x, y)
                if cov <= 0:
                    continue
                base = colour if colour is not None else face
                colour = mix(base, c, cov) if alpha > 0 else mix(face, c, cov)
                alpha = max(alpha, cov)
            row.append(MASK if colour is None or alpha < 0.2 else colour)
        px.append(row)
    return px


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def triangle(a, b, c):
    def inside(px, py):
        def side(p, q):
            return (q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0])
        d1, d2, d3 = side(a, b), side(b, c), side(c, a)
        return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))
    return inside


def handset(x0, y0, w, h):
    """A handset lying flat: a bar with the ear and mouth pieces hanging
    from its ends, and a light line along the bar."""
    bar = rounded(x0 + w * 0.12, y0, x0 + w * 0.88, y0 + h * 0.42, h * 0.2)
    left = rounded(x0, y0 + h * 0.22, x0 + w * 0.32, y0 + h, h * 0.24)
    right = rounded(x0 + w * 0.68, y0 + h * 0.22, x0 + w, y0 + h, h * 0.24)
    light = rounded(x0 + w * 0.2, y0 + h * 0.08, x0 + w * 0.8, y0 + h * 0.2, h * 0.06)
    return union(bar, left, right), light


def action_pictures():
    size = 21
    frames = []
    body, light = handset(1.5, 11.5, 18, 7.5)
    # 0 transfer: the handset and an arrow passing the call on.
    arrow = union(rounded(3, 4.2, 13.5, 6.8, 1.2), triangle((12, 1.2), (18.5, 5.5), (12, 9.8)))
    frames.append(picture(size, size, [(body, HANDSET), (light, HANDSET_LIGHT), (arrow, GREEN)]))
    # 1 conference: the handset and a plus for one more party.
    plus = union(rounded(5.5, 4.2, 15.5, 6.8, 1.2), rounded(9.2, 0.5, 11.8, 10.5, 1.2))
    frames.append(picture(size, size, [(body, HANDSET), (light, HANDSET_LIGHT), (plus, GREEN)]))
    # 2 the mute key's round face: a light disc with a soft rim.
    rim = lambda x, y: (x - 10.5) ** 2 + (y - 10.5) ** 2 <= 9.6 ** 2
    disc = lambda x, y: (x - 10.5) ** 2 + (y - 10.5) ** 2 <= 8.4 ** 2
    shine = lambda x, y: (x - 9.0) ** 2 + (y - 8.0) ** 2 <= 5.5 ** 2
    frames.append(picture(size, size, [(rim, (0x5A, 0x8C, 0xC8)), (disc, (0xCF, 0xE2, 0xF6)),
                                      (shine, (0xF4, 0xF9, 0xFF))], face=(0x9C, 0xBE, 0xE6)))
    # 3 delete: a backspace key, a cross on it.
    key = union(triangle((1, 10.5), (7, 4), (7, 17)), rounded(6.5, 4, 19.5, 17, 2))
    inner = union(triangle((3, 10.5), (7.6, 5.6), (7.6, 15.4)), rounded(7, 5.6, 18, 15.4, 1.2))
    cross = union(thick_line(9.5, 7.5, 15.5, 13.5, 2), thick_line(15.5, 7.5, 9.5, 13.5, 2))
    frames.append(picture(size, size, [(key, (0x5C, 0x66, 0x74)), (inner, (0xFF, 0xFF, 0xFF)),
                                      (cross, RED)]))
    return [sum((f[y] for f in frames), []) for y in range(size)]


def yes_no_pictures():
    w, h = 26, 10
    body, light = handset(2, 1, 22, 8)
    call = picture(w, h, [(body, GREEN), (light, GREEN_LIGHT)])
    # The hang-up handset lies upside down: its pieces point up.
    down = lambda x, y: body(x, h - y)
    down_light = lambda x, y: light(x, h - y)
    hang = picture(w, h, [(down, RED), (down_light, RED_LIGHT)])
    return [call[y] + hang[y] for y in range(h)]


def main():
    out = {
        "PHONE_ACT_21X21.bmp": action_pictures(),
        "PHONE_YESNO_26X10.bmp": yes_no_pictures(),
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
