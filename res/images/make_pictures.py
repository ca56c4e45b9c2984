#!/usr/bin/env python3
"""Draws the client's larger pictures and writes them here; the build turns
them into the program's built-in pictures beside the bitmap strips.

  JPG_LOGIN.jpg   background of the login window (360 x 400): a blue band
                  with the product mark above a light field that holds the
                  login controls (placed by the window over its lower part)
  APPMNICON.png   the application's icon (32 x 32, with transparency)
  MINITASK.png    the small task mark of tray notifications (16 x 16)
  JPG_LOGO.jpg    the product picture of the About box and of the login
                  window's panel layout (314 x 96): the mark and the name
  ORDALIS.png     hot button of the web portal: a globe (16 x 16)
  KVIRON.png      hot button of the business web service: a web page with
                  a chart (16 x 16)
  ZZZ_NOTE_C0..C4 the notes of colours 0-4 (blue, yellow, green, red,
                  white; C0 is the notes' hot button) and ZZZ_NOTE_CA0..CA4
                  the same with the attention mark (16 x 16; "_32" behind
                  the name: 32 x 32 for the notes window's large icons)
  MESSAGEICON.png window icon of the message windows (32 x 32): two
                  speech bubbles, the front one white with lines of text
  HISTORYICON.png window icon of the work window (32 x 32): a tabbed page
                  of stored messages with a clock over its lower right
  SOMFON.png      icon of the phone window and of its menu item (32 x 32):
                  a handset, slightly tilted, with two sound waves above

Pictures are drawn per pixel with 4x4 supersampling for smooth edges. The
JPEG is written by the small baseline encoder below (no library needed).

Run from anywhere: python3 res/images/make_pictures.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BLUE_TOP = (0x2B, 0x5D, 0xA8)
BLUE_BOTTOM = (0x14, 0x33, 0x6B)
ORANGE = (0xF2, 0xA9, 0x1C)
WHITE = (0xFF, 0xFF, 0xFF)
FIELD_TOP = (0xF4, 0xF7, 0xFC)
FIELD_BOTTOM = (0xDD, 0xE6, 0xF3)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def coverage(inside, x, y, n=4):
    """Share of the pixel (x, y) for which inside(px, py) holds."""
    hit = 0
    for j in range(n):
        for i in range(n):
            if inside(x + (i + 0.5) / n, y + (j + 0.5) / n):
                hit += 1
    return hit / (n * n)


def circle(cx, cy, r):
    return lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def rounded_rect(x0, y0, x1, y1, r):
    def inside(px, py):
        if px < x0 or px > x1 or py < y0 or py > y1:
            return False
        dx = max(x0 + r - px, 0, px - (x1 - r))
        dy = max(y0 + r - py, 0, py - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return inside


def thick_line(x0, y0, x1, y1, w):
    def inside(px, py):
        vx, vy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((px - x0) * vx + (py - y0) * vy) / (vx * vx + vy * vy)))
        dx, dy = px - (x0 + t * vx), py - (y0 + t * vy)
        return dx * dx + dy * dy <= (w / 2) ** 2
    return inside


def paint(img, shape, colour, bbox):
    """Blends colour over img (rows of (r, g, b, a)) where shape covers."""
    x0, y0, x1, y1 = (int(math.floor(v)) for v in bbox)
    h, w = len(img), len(img[0])
    for y in range(max(0, y0), min(h, y1 + 1)):
        for x in range(max(0, x0), min(w, x1 + 1)):
            c = coverage(shape, x, y)
            if c <= 0:
                continue
            r, g, b, a = img[y][x]
            na = c + a * (1 - c)
            if na <= 0:
                continue
            blend = [(colour[i] * c + (r, g, b)[i] * a * (1 - c)) / na for i in range(3)]
            img[y][x] = (blend[0], blend[1], blend[2], na)


def product_mark(img, cx, cy, r):
    paint(img, circle(cx, cy, r), ORANGE, (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))
    ri = r * 0.43
    paint(img, circle(cx, cy, ri), WHITE, (cx - ri - 1, cy - ri - 1, cx + ri + 1, cy + ri + 1))


def login_background():
    w, h, band = 360, 400, 150
    img = []
    for y in range(h):
        if y < band:
            c = mix(BLUE_TOP, BLUE_BOTTOM, y / band)
        else:
            c = mix(FIELD_TOP, FIELD_BOTTOM, (y - band) / (h - band))
        img.append([(c[0], c[1], c[2], 1.0)] * w)
    # A thin orange rule under the band, and the mark in it.
    paint(img, lambda px, py: band <= py < band + 3, ORANGE, (0, band, w - 1, band + 3))
    product_mark(img, w / 2, band / 2, 38)
    # Soft rings around the mark.
    for k, rr in enumerate((52, 64)):
        ring = lambda px, py, rr=rr: rr - 1.0 <= math.hypot(px - w / 2, py - band / 2) <= rr
        paint(img, ring, mix(BLUE_TOP, WHITE, 0.35 - 0.12 * k), (w / 2 - rr - 2, 0, w / 2 + rr + 2, band))
    return img


def ellipse_ring(cx, cy, rx, ry, w, a0=0.0, a1=360.0, right_only=False):
    """A stroke of width w along an ellipse, between angles a0 and a1
    (degrees, counter-clockwise from the right, y pointing down)."""
    def inside(px, py):
        dx, dy = (px - cx) / rx, (py - cy) / ry
        d = math.hypot(dx, dy)
        if abs(d - 1) * min(rx, ry) > w / 2:
            return False
        if right_only:
            return px >= cx
        ang = math.degrees(math.atan2(-(py - cy), px - cx)) % 360
        return a0 <= ang <= a1
    return inside


def draw_name(img, x, base, colour, w=4.2):
    """The product name in strokes: capital T, then the small letters."""
    top, mid = base - 26, base - 20
    shapes = []
    # Т
    shapes += [thick_line(x, top + 1, x + 20, top + 1, w), thick_line(x + 10, top, x + 10, base, w)]
    x += 26
    # и
    shapes += [thick_line(x, mid, x, base, w), thick_line(x + 14, mid, x + 14, base, w),
               thick_line(x + 14, mid, x, base, w)]
    x += 22
    # в
    shapes += [thick_line(x, mid, x, base, w), thick_line(x, mid, x + 7, mid, w),
               thick_line(x, mid + 9.5, x + 8, mid + 9.5, w), thick_line(x, base, x + 8, base, w),
               ellipse_ring(x + 7, mid + 4.75, 5.0, 4.75, w, right_only=True),
               ellipse_ring(x + 8, base - 5.25, 5.5, 5.25, w, right_only=True)]
    x += 22
    # о
    shapes.append(ellipse_ring(x + 8, mid + 10, 8, 10, w))
    x += 23
    # к
    shapes += [thick_line(x, mid, x, base, w), thick_line(x + 1, mid + 11, x + 13, mid, w),
               thick_line(x + 5, mid + 8.5, x + 14, base, w)]
    x += 21
    # с
    shapes.append(ellipse_ring(x + 8, mid + 10, 8, 10, w, 45, 315))
    for sh in shapes:
        paint(img, sh, colour, (0, top - 4, len(img[0]) - 1, base + 4))


def about_logo():
    w, h = 314, 96
    img = []
    for y in range(h):
        c = mix(BLUE_TOP, BLUE_BOTTOM, y / h)
        img.append([(c[0], c[1], c[2], 1.0)] * w)
    product_mark(img, 48, 48, 28)
    draw_name(img, 100, 62, WHITE)
    paint(img, lambda px, py: 100 <= px <= 262 and 74 <= py < 76, ORANGE, (100, 74, 262, 76))
    return img


def app_icon():
    img = [[(0, 0, 0, 0.0)] * 32 for _ in range(32)]
    paint(img, rounded_rect(1, 1, 31, 31, 6), BLUE_TOP, (0, 0, 31, 31))
    paint(img, rounded_rect(1, 16, 31, 31, 6), BLUE_BOTTOM, (0, 15, 31, 31))
    paint(img, lambda px, py: 1 <= px <= 31 and 16 <= py <= 25, BLUE_BOTTOM, (0, 15, 31, 26))
    product_mark(img, 16, 16, 10.5)
    return img


def task_mark():
    img = [[(0, 0, 0, 0.0)] * 16 for _ in range(16)]
    paint(img, rounded_rect(1.5, 2, 14.5, 15, 2), BLUE_BOTTOM, (0, 1, 15, 15))
    paint(img, rounded_rect(3, 3.5, 13, 13.5, 1), WHITE, (2, 2, 14, 14))
    paint(img, thick_line(4.8, 8.6, 7.2, 11.2, 2.0), (40, 160, 60), (3, 6, 9, 13))
    paint(img, thick_line(7.2, 11.2, 11.6, 5.2, 2.0), (40, 160, 60), (6, 4, 13, 13))
    return img


def globe_icon():
    img = [[(0, 0, 0, 0.0)] * 16 for _ in range(16)]
    paint(img, circle(8, 8, 6.8), BLUE_TOP, (0, 0, 15, 15))
    green = (40, 160, 60)
    # Two land masses and the meridian and equator lines.
    paint(img, lambda px, py: (px - 5.5) ** 2 / 6 + (py - 6) ** 2 / 9 <= 1, green, (2, 2, 9, 10))
    paint(img, lambda px, py: (px - 10.5) ** 2 / 5 + (py - 10.5) ** 2 / 4 <= 1, green, (7, 7, 14, 14))
    paint(img, ellipse_ring(8, 8, 3.2, 6.6, 0.9), WHITE, (3, 0, 13, 15))
    paint(img, lambda px, py: abs(py - 8) <= 0.45 and (px - 8) ** 2 + (py - 8) ** 2 <= 44, WHITE, (1, 7, 15, 9))
    paint(img, ellipse_ring(8, 8, 6.8, 6.8, 1.0), BLUE_BOTTOM, (0, 0, 15, 15))
    return img


def web_page_icon():
    img = [[(0, 0, 0, 0.0)] * 16 for _ in range(16)]
    paint(img, rounded_rect(1, 1.5, 15, 14.5, 1.5), BLUE_BOTTOM, (0, 0, 15, 15))
    paint(img, lambda px, py: 2.2 <= px <= 13.8 and 4.5 <= py <= 13.3, WHITE, (2, 4, 14, 14))
    for i, (x, h) in enumerate(((4, 3.5), (7, 6), (10, 4.5), (12.5, 7.5))):
        colour = ORANGE if i % 2 == 0 else (40, 160, 60)
        paint(img, lambda px, py, x=x, h=h: x - 0.9 <= px <= x + 0.9 and 13 - h <= py <= 13, colour,
              (int(x) - 2, 4, int(x) + 2, 14))
    return img


# Note colours 0-4: blue, yellow, green, red, white (edge, fill, lines).
NOTE_COLOURS = [
    ((0x3A, 0x5E, 0xB0), (0xA7, 0xC4, 0xF6), (0x2A, 0x46, 0x88)),
    ((0xB8, 0x8A, 0x10), (0xFF, 0xE0, 0x5A), (0x80, 0x60, 0x10)),
    ((0x2E, 0x8A, 0x2E), (0x96, 0xE2, 0x96), (0x1E, 0x66, 0x1E)),
    ((0xB0, 0x3A, 0x3A), (0xFF, 0xA7, 0xA7), (0x88, 0x26, 0x26)),
    ((0x80, 0x80, 0x80), (0xFC, 0xFC, 0xFC), (0x70, 0x70, 0x70)),
]
MARK_RED = (0xE0, 0x20, 0x20)


def note_icon(colour=1, marked=False, size=16):
    """A note of a colour with lines of text; a marked one carries a red
    exclamation badge at its upper right. Drawn on a 16-unit grid scaled to
    the size, so the 32-pixel pictures of the large icons match."""
    k = size / 16
    edge, fill, ink = NOTE_COLOURS[colour]
    img = [[(0, 0, 0, 0.0)] * size for _ in range(size)]

    def box(x0, y0, x1, y1):
        return (x0 * k - 1, y0 * k - 1, x1 * k + 1, y1 * k + 1)

    paint(img, rounded_rect(2 * k, 1.5 * k, 14 * k, 14.5 * k, 1.2 * k), edge, box(2, 1.5, 14, 14.5))
    paint(img, rounded_rect(3 * k, 2.5 * k, 13 * k, 13.5 * k, 0.8 * k), fill, box(3, 2.5, 13, 13.5))
    for y in (5.5, 8, 10.5):
        paint(img, lambda px, py, y=y: 4.5 * k <= px <= (9.5 if marked and y < 8 else 11.5) * k
              and abs(py - y * k) <= 0.45 * k, ink, box(4, y - 1, 12, y + 1))
    if marked:
        cx, cy, r = 12 * k, 4 * k, 3.6 * k
        paint(img, circle(cx, cy, r + 0.6 * k), WHITE, (cx - r - k - 1, cy - r - k - 1, cx + r + k + 1, cy + r + k + 1))
        paint(img, circle(cx, cy, r), MARK_RED, (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))
        paint(img, lambda px, py: abs(px - cx) <= 0.55 * k and cy - 2.4 * k <= py <= cy + 0.5 * k, WHITE,
              (cx - k - 1, cy - 3 * k - 1, cx + k + 1, cy + k + 1))
        paint(img, circle(cx, cy + 1.6 * k, 0.6 * k), WHITE, (cx - k - 1, cy, cx + k + 1, cy + 3 * k))
    return img


def speech_bubble(x0, y0, x1, y1, r, tail):
    """A rounded box with a pointed tail (three corners of a triangle whose
    first two lie on the box's lower edge)."""
    box = rounded_rect(x0, y0, x1, y1, r)
    (ax, ay), (bx, by), (cx, cy) = tail

    def in_tail(px, py):
        d1 = (px - bx) * (ay - by) - (ax - bx) * (py - by)
        d2 = (px - cx) * (by - cy) - (bx - cx) * (py - cy)
        d3 = (px - ax) * (cy - ay) - (cx - ax) * (py - ay)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    return lambda px, py: box(px, py) or in_tail(px, py)


def message_icon():
    img = [[(0, 0, 0, 0.0)] * 32 for _ in range(32)]
    # The answer behind: an orange bubble at the upper right, its tail to
    # the right.
    back = speech_bubble(11, 2, 30.5, 15, 4, ((24, 14.5), (28.5, 14.5), (30, 19)))
    paint(img, back, (0xC8, 0x80, 0x10), (10, 1, 31, 20))
    paint(img, speech_bubble(12.2, 3.2, 29.3, 13.8, 3, ((24.8, 13.5), (27.6, 13.5), (28.6, 16.6))), ORANGE,
          (11, 2, 31, 18))
    # The message in front: a white bubble with a blue rim, its tail to the
    # lower left, and three lines of text.
    rim = speech_bubble(1, 9, 25, 26, 4.5, ((4, 25.5), (10, 25.5), (2.5, 31)))
    paint(img, rim, BLUE_BOTTOM, (0, 8, 26, 31))
    inner = speech_bubble(2.6, 10.6, 23.4, 24.4, 3.2, ((5.2, 24), (8.6, 24), (4.2, 28.4)))
    paint(img, inner, WHITE, (1, 9, 25, 30))
    for y, x1 in ((14.5, 19.5), (17.8, 20.5), (21.1, 14.5)):
        paint(img, rounded_rect(6, y - 0.9, x1, y + 0.9, 0.9), BLUE_TOP, (5, int(y) - 2, int(x1) + 2, int(y) + 2))
    return img


def history_icon():
    img = [[(0, 0, 0, 0.0)] * 32 for _ in range(32)]
    # The page with its tab row: the active tab joins the page, a second one
    # stands behind.
    paint(img, rounded_rect(14, 1, 24, 8, 2), (0x8F, 0xA8, 0xCF), (13, 0, 25, 9))
    paint(img, rounded_rect(1.5, 1, 13, 8, 2), BLUE_BOTTOM, (0, 0, 14, 9))
    paint(img, rounded_rect(1.5, 5, 29, 29, 3), BLUE_BOTTOM, (0, 4, 30, 30))
    paint(img, rounded_rect(3, 2.5, 11.5, 8, 1.3), WHITE, (2, 1, 13, 9))
    paint(img, rounded_rect(3, 6.5, 27.5, 27.5, 2), WHITE, (2, 5, 29, 29))
    # The stored messages: a line each, the sender's mark in front.
    for y, x1 in ((11.5, 24.5), (15.5, 22), (19.5, 16), (23.5, 13.5)):
        paint(img, circle(6.6, y, 1.3), ORANGE, (4, int(y) - 2, 9, int(y) + 2))
        paint(img, rounded_rect(9.5, y - 0.9, x1, y + 0.9, 0.9), BLUE_TOP, (8, int(y) - 2, int(x1) + 2, int(y) + 2))
    # The clock: history.
    cx, cy = 23.5, 23.5
    paint(img, circle(cx, cy, 8), BLUE_BOTTOM, (15, 15, 31, 31))
    paint(img, circle(cx, cy, 6.6), WHITE, (16, 16, 31, 31))
    paint(img, thick_line(cx, cy, cx, cy - 4.6, 1.6), BLUE_BOTTOM, (21, 17, 26, 25))
    paint(img, thick_line(cx, cy, cx + 3.4, cy + 1.2, 1.6), BLUE_BOTTOM, (22, 22, 28, 26))
    paint(img, circle(cx, cy, 1.2), ORANGE, (21, 21, 26, 26))
    return img


def rotated(shape, cx, cy, degrees):
    a = math.radians(degrees)
    ca, sa = math.cos(a), math.sin(a)
    return lambda px, py: shape(cx + (px - cx) * ca + (py - cy) * sa, cy - (px - cx) * sa + (py - cy) * ca)


def phone_icon():
    img = [[(0, 0, 0, 0.0)] * 32 for _ in range(32)]

    def handset(grow):
        bar = rounded_rect(7 - grow, 13 - grow, 25 + grow, 18 + grow, 2.5 + grow)
        ear = rounded_rect(3 - grow, 15 - grow, 12 + grow, 25 + grow, 3 + grow)
        mouth = rounded_rect(20 - grow, 15 - grow, 29 + grow, 25 + grow, 3 + grow)
        return lambda px, py: bar(px, py) or ear(px, py) or mouth(px, py)

    # The handset tilted as when lifted: a dark rim, the blue body, a light
    # line along its bar.
    tilt = -12
    paint(img, rotated(handset(1.2), 16, 19, tilt), BLUE_BOTTOM, (0, 0, 31, 31))
    paint(img, rotated(handset(0), 16, 19, tilt), BLUE_TOP, (0, 0, 31, 31))
    paint(img, rotated(rounded_rect(10, 14.2, 22, 15.6, 0.7), 16, 19, tilt), (0x8F, 0xB4, 0xE8), (0, 0, 31, 31))
    # Two sound waves above it: it rings.
    for r in (4.5, 8.5):
        ring = ellipse_ring(16, 11, r, r, 2.2, 40, 140)
        paint(img, ring, ORANGE, (0, 0, 31, 12))
    return img


# ---- PNG ---------------------------------------------------------------------

def write_png(path, img):
    h, w = len(img), len(img[0])
    raw = bytearray()
    for row in img:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((round(r), round(g), round(b), round(a * 255)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


# ---- Baseline JPEG -------------------------------------------------------------
# 4:4:4 YCbCr, quality 92, the standard quantisation tables, and Huffman
# tables of our own: every DC category gets a 4-bit code, every AC symbol
# (run, size) an 8-bit code. Larger than optimal tables, but simple.

LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
          14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
            47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,
          7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
          39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
DC_SYMBOLS = list(range(12))
AC_SYMBOLS = [0x00, 0xF0] + [(run << 4) | size for run in range(16) for size in range(1, 11)]


def scaled(table, quality):
    s = 5000 / quality if quality < 50 else 200 - 2 * quality
    return [max(1, min(255, int((q * s + 50) / 100))) for q in table]


def huffman_codes(symbols, length):
    return {sym: (i, length) for i, sym in enumerate(symbols)}


DCT = [[(math.sqrt(0.5) if u == 0 else 1.0) * math.cos((2 * x + 1) * u * math.pi / 16) / 2 for x in range(8)]
       for u in range(8)]


def fdct(block):
    rows = [[sum(DCT[u][x] * block[y * 8 + x] for x in range(8)) for u in range(8)] for y in range(8)]
    return [sum(DCT[v][y] * rows[y][u] for y in range(8)) for v in range(8) for u in range(8)]


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, code, length):
        self.acc = (self.acc << length) | code
        self.n += length
        while self.n >= 8:
            self.n -= 8
            byte = (self.acc >> self.n) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.n) - 1

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)


def category(v):
    v = abs(v)
    n = 0
    while v:
        n += 1
        v >>= 1
    return n


def bits_of(v, n):
    return v if v >= 0 else v + (1 << n) - 1


def write_jpeg(path, img, quality=92):
    h, w = len(img), len(img[0])
    qt = [scaled(LUMA_Q, quality), scaled(CHROMA_Q, quality)]
    dc_codes = huffman_codes(DC_SYMBOLS, 4)
    ac_codes = huffman_codes(AC_SYMBOLS, 8)
    planes = [[], [], []]
    for row in img:
        ys, cbs, crs = [], [], []
        for r, g, b, _ in row:
            ys.append(0.299 * r + 0.587 * g + 0.114 * b)
            cbs.append(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
            crs.append(0.5 * r - 0.418688 * g - 0.081312 * b + 128)
        planes[0].append(ys)
        planes[1].append(cbs)
        planes[2].append(crs)
    bw = BitWriter()
    pred = [0, 0, 0]
    for by in range(0, h, 8):
        for bx in range(0, w, 8):
            for comp in range(3):
                plane = planes[comp]
                block = [plane[min(by + y, h - 1)][min(bx + x, w - 1)] - 128 for y in range(8) for x in range(8)]
                coef = fdct(block)
                q = qt[0 if comp == 0 else 1]
                zz = [int(round(coef[ZIGZAG[i]] / q[ZIGZAG[i]])) for i in range(64)]
                diff = zz[0] - pred[comp]
                pred[comp] = zz[0]
                n = category(diff)
                bw.put(*dc_codes[n])
                if n:
                    bw.put(bits_of(diff, n), n)
                run = 0
                for k in range(1, 64):
                    v = zz[k]
                    if v == 0:
                        run += 1
                        continue
                    while run > 15:
                        bw.put(*ac_codes[0xF0])
                        run -= 16
                    n = category(v)
                    bw.put(*ac_codes[(run << 4) | n])
                    bw.put(bits_of(v, n), n)
                    run = 0
                if run:
                    bw.put(*ac_codes[0x00])
    bw.flush()

    def segment(marker, data):
        return struct.pack(">HH", marker, len(data) + 2) + data

    def dht(cls_id, symbols, length):
        counts = [0] * 16
        counts[length - 1] = len(symbols)
        return bytes([cls_id]) + bytes(counts) + bytes(symbols)

    data = b"\xff\xd8"
    data += segment(0xFFE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    for i in range(2):
        data += segment(0xFFDB, bytes([i]) + bytes(qt[i][ZIGZAG[k]] for k in range(64)))
    data += segment(0xFFC0, struct.pack(">BHHB", 8, h, w, 3) + bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    data += segment(0xFFC4, dht(0x00, DC_SYMBOLS, 4) + dht(0x10, AC_SYMBOLS, 8))
    data += segment(0xFFDA, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0]))
    data += bytes(bw.out) + b"\xff\xd9"
    with open(path, "wb") as f:
        f.write(data)


def main():
    write_jpeg(os.path.join(HERE, "JPG_LOGIN.jpg"), login_background())
    write_png(os.path.join(HERE, "APPMNICON.png"), app_icon())
    write_png(os.path.join(HERE, "MINITASK.png"), task_mark())
    write_png(os.path.join(HERE, "ORDALIS.png"), globe_icon())
    write_png(os.path.join(HERE, "KVIRON.png"), web_page_icon())
    # The notes: ZZZ_NOTE_C<colour> and, with the attention mark,
    # ZZZ_NOTE_CA<colour> (16 x 16, the shared registry); the notes window's
    # large icons take the 32 x 32 ones, named with "_32" behind.
    for colour in range(5):
        for marked in (False, True):
            name = "ZZZ_NOTE_C" + ("A" if marked else "") + str(colour)
            write_png(os.path.join(HERE, name + ".png"), note_icon(colour, marked))
            write_png(os.path.join(HERE, name + "_32.png"), note_icon(colour, marked, 32))
    write_png(os.path.join(HERE, "MESSAGEICON.png"), message_icon())
    write_png(os.path.join(HERE, "HISTORYICON.png"), history_icon())
    write_png(os.path.join(HERE, "SOMFON.png"), phone_icon())
    logo = about_logo()
    write_jpeg(os.path.join(HERE, "JPG_LOGO.jpg"), logo)


if __name__ == "__main__":
    main()
