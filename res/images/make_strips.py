#!/usr/bin/env python3
"""Draws the client's bitmap strips and writes them as 4-bit BMP files here;
the build turns them into the program's built-in pictures.

Every frame is square (the strip's height); fuchsia marks transparency. The
pictures are simple marks: a shape per frame in a colour of the strip's own
row of the palette, outlined dark, with the frame's number as dots along the
bottom so frames are told apart at a glance.

Run from anywhere: python3 res/images/make_strips.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# name, frames (16 pixels high unless given below)
STRIPS = [
    ("ACT_SOUND_FILE", 4), ("BTN_ACT_SEND_VIEW_MSG", 3), ("BTN_ADD_PHONEUS", 1),
    ("BTN_ALARMS", 3), ("BTN_ARHIV", 1), ("BTN_ARROWS", 9), ("BTN_ATTENTION_ON", 8),
    ("BTN_CATVIEW", 3), ("BTN_CHECK_USSTATUS", 1), ("BTN_DELETE", 1),
    ("BTN_EXPAND_COLLAPS", 6), ("BTN_FORM_ACT", 3), ("BTN_GROUP_CHOOSE", 2), ("BTN_HELP", 1),
    ("BTN_HOT_COMMANDS", 7), ("BTN_LIST", 3), ("BTN_NEWCONTACT", 1), ("BTN_SEARCH", 1),
    ("BTN_SETTINGS", 3), ("BTN_SHARED_FOLDER", 1), ("BTN_SIPPHONE", 4), ("BTN_SMILE", 1),
    ("BTN_VOLUME", 4), ("CATALOG_BASIS", 3), ("CATALOG_EMITENTS", 5), ("CATALOG_MAIN", 13),
    ("DND", 1), ("E_MAIL", 1), ("FLAG_IMPORTANT", 2), ("FORUM_IMAGES", 9), ("FORUM_IMG_EX", 3),
    ("IPM_INFORMERS", 4), ("LINE_CONNECTING_TRAY", 4), ("LINE_STATUSES", 6),
    ("LIVE_MESSAGE_INSTATUS", 1), ("LIVE_MESSAGE_MAIN", 1), ("MARK_UNDER", 11),
    ("PENCIL_INSTATUS", 1), ("PHONE_KEYPAD", 7), ("PHONE_TUBES", 7), ("PHONE_TYPES", 7),
    ("PHONE_TYPES_W", 7), ("QUOTE_COPY", 3), ("REG_ACT", 2), ("REG_RIGHT", 3),
    ("TASK_COLUMNS", 2), ("TASK_PAR_CHECK", 2), ("TASK_PERSONS", 3), ("TASK_PRIORITY", 4),
    ("TASK_PRIORITY_CLOSED", 4), ("TASK_PRIORITY_POSTPONED", 4), ("TASK_STAGES", 6),
    ("TASK_STATE_FILTER", 6), ("TASK_STATUS", 7), ("TASK_STATUS_ACQ", 6),
    ("TASK_STATUS_CLOSED", 7), ("TASK_STATUS_POSTPONED", 7), ("VOIP_USER_STATUS", 4),
    ("VPNSTATUS", 4),
]
STRIPS = [(n, f, 16) for n, f in STRIPS] + [("TASK_PRIORITY_LARGE", 3, 20)]

# 16-colour palette (r, g, b); 0 is the transparent fuchsia.
PALETTE = [
    (255, 0, 255), (0, 0, 0), (255, 255, 255), (64, 64, 64),
    (220, 40, 40), (240, 140, 20), (230, 200, 30), (40, 160, 60),
    (30, 150, 160), (40, 90, 210), (120, 60, 190), (190, 60, 150),
    (140, 90, 40), (150, 150, 150), (120, 200, 250), (160, 230, 120),
]
FILL_COLOURS = list(range(4, 16))
FUCHSIA, BLACK, WHITE, DARK = 0, 1, 2, 3


def frame(seed, i, size):
    px = [[FUCHSIA] * size for _ in range(size)]
    colour = FILL_COLOURS[(seed + i) % len(FILL_COLOURS)]
    shape = (seed + i) % 3
    c = (size - 1) / 2.0
    r = size / 2.0 - 2
    for y in range(1, size - 3):
        for x in range(1, size - 1):
            dx, dy = x - c, y - (c - 1)
            if shape == 0:
                d = (dx * dx + dy * dy) ** 0.5
                inside, edge = d <= r, d > r - 1.2
            elif shape == 1:
                m = max(abs(dx), abs(dy))
                inside, edge = m <= r, m > r - 1
            else:
                m = abs(dx) + abs(dy)
                inside, edge = m <= r + 1, m > r
            if inside:
                px[y][x] = DARK if edge else colour
    # The frame number (1-based) as black dots on the next-to-last row.
    for k in range(min(i + 1, size // 2)):
        x = 1 + 2 * k
        px[size - 2][x] = BLACK
    return px


def bmp4(pixels):
    h, w = len(pixels), len(pixels[0])
    row_bytes = ((w + 1) // 2 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(w):
            if x % 2 == 0:
                row[x // 2] |= pixels[y][x] << 4
            else:
                row[x // 2] |= pixels[y][x]
        data += row
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    return header + info + pal + bytes(data)


def strip(name, frames, size):
    seed = zlib.crc32(name.encode()) % 97
    rows = [[] for _ in range(size)]
    for i in range(frames):
        f = frame(seed, i, size)
        for y in range(size):
            rows[y] += f[y]
    return bmp4(rows)


# ---------------------------------------------------------------- smileys
# The SMILES strip: 44 frames of 16 x 16, of which the twenty smileys use
# the frames listed in SMILE_FRAMES; the others stay transparent.
YELLOW, RED, ORANGE, GREEN, BLUE, PINK, BROWN, GREY, LIGHTBLUE = 6, 4, 5, 7, 9, 11, 12, 13, 14


def _disc(px, cx, cy, r, colour, outline=None):
    for y in range(len(px)):
        for x in range(len(px[0])):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if d <= r:
                px[y][x] = outline if outline is not None and d > r - 1.1 else colour


def _dots(px, points, colour):
    for x, y in points:
        if 0 <= y < len(px) and 0 <= x < len(px[0]):
            px[y][x] = colour


def _face(colour=YELLOW):
    px = [[FUCHSIA] * 16 for _ in range(16)]
    _disc(px, 7.5, 7.5, 7.5, colour, DARK)
    return px


def _eyes(px, left="o", right="o"):
    for cx, kind in ((5, left), (10, right)):
        if kind == "o":
            _dots(px, [(cx, 5), (cx, 6)], BLACK)
        elif kind == "-":
            _dots(px, [(cx - 1, 6), (cx, 6), (cx + 1, 6)], BLACK)
        elif kind == "^":
            _dots(px, [(cx - 1, 6), (cx, 5), (cx + 1, 6)], BLACK)
        elif kind == "\\":
            _dots(px, [(cx - 1, 4), (cx, 5), (cx + 1, 6)], BLACK)
        elif kind == "/":
            _dots(px, [(cx - 1, 6), (cx, 5), (cx + 1, 4)], BLACK)


SMILE_MOUTHS = {
    "smile": [(4, 10), (5, 11), (6, 11), (7, 11), (8, 11), (9, 11), (10, 11), (11, 10)],
    "sad": [(4, 12), (5, 11), (6, 11), (7, 11), (8, 11), (9, 11), (10, 11), (11, 12)],
    "flat": [(5, 11), (6, 11), (7, 11), (8, 11), (9, 11), (10, 11)],
    "slant": [(5, 12), (6, 12), (7, 11), (8, 11), (9, 10), (10, 10)],
}


def _smiley(kind):
    if kind == "sun":
        px = [[FUCHSIA] * 16 for _ in range(16)]
        for x, y in [(7, 0), (8, 0), (7, 15), (8, 15), (0, 7), (0, 8), (15, 7), (15, 8),
                     (2, 2), (13, 2), (2, 13), (13, 13), (3, 3), (12, 3), (3, 12), (12, 12)]:
            px[y][x] = ORANGE
        _disc(px, 7.5, 7.5, 5.2, YELLOW, ORANGE)
        _dots(px, [(6, 6), (9, 6), (5, 9), (6, 10), (7, 10), (8, 10), (9, 10), (10, 9)], BROWN)
        return px
    if kind == "flower":
        px = [[FUCHSIA] * 16 for _ in range(16)]
        for x in range(15):
            px[min(15, 9 + x // 3)][x] = GREEN if x < 9 else FUCHSIA
        for y in range(7, 16):
            px[y][7] = GREEN
        _dots(px, [(5, 11), (6, 12), (9, 10), (10, 9)], GREEN)
        for cx, cy in ((7.5, 2.5), (4.5, 5), (10.5, 5), (5.5, 8), (9.5, 8)):
            _disc(px, cx, cy, 2.2, PINK)
        _disc(px, 7.5, 5.5, 1.6, YELLOW)
        return px
    if kind == "beer":
        px = [[FUCHSIA] * 16 for _ in range(16)]
        for y in range(3, 15):
            for x in range(3, 11):
                px[y][x] = ORANGE if y > 5 else WHITE
        for y in range(3, 15):
            px[y][2] = px[y][11] = DARK
        for x in range(2, 12):
            px[15 if False else 14][x] = DARK
        for x in range(2, 12):
            px[2][x] = WHITE
        _dots(px, [(12, 6), (13, 6), (14, 7), (14, 8), (14, 9), (14, 10), (13, 11), (12, 11)], DARK)
        _dots(px, [(5, 8), (8, 10), (6, 12)], YELLOW)
        return px
    if kind in ("important", "plus", "minus"):
        px = [[FUCHSIA] * 16 for _ in range(16)]
        colour = {"important": RED, "plus": GREEN, "minus": RED}[kind]
        _disc(px, 7.5, 7.5, 7.5, colour, DARK)
        if kind == "important":
            for y in range(3, 10):
                px[y][7] = px[y][8] = WHITE
            for y in (11, 12):
                px[y][7] = px[y][8] = WHITE
        else:
            for x in range(4, 12):
                px[7][x] = px[8][x] = WHITE
            if kind == "plus":
                for y in range(4, 12):
                    px[y][7] = px[y][8] = WHITE
        return px
    face = {"angry": RED}.get(kind, YELLOW)
    px = _face(face)
    if kind == "smile":
        _eyes(px)
        _dots(px, SMILE_MOUTHS["smile"], BLACK)
    elif kind == "wink":
        _eyes(px, "o", "-")
        _dots(px, SMILE_MOUTHS["smile"], BLACK)
    elif kind == "laugh":
        _eyes(px, "^", "^")
        for x in range(4, 12):
            px[9][x] = BLACK
        for x in range(5, 11):
            px[10][x] = RED
        for x in range(6, 10):
            px[11][x] = BLACK
    elif kind == "tongue":
        _eyes(px)
        _dots(px, SMILE_MOUTHS["flat"], BLACK)
        _dots(px, [(8, 12), (9, 12), (8, 13), (9, 13)], RED)
    elif kind == "kiss":
        _eyes(px, "^", "^")
        _dots(px, [(7, 10), (8, 10), (6, 11), (9, 11), (7, 12), (8, 12)], RED)
    elif kind == "sad":
        _eyes(px)
        _dots(px, SMILE_MOUTHS["sad"], BLACK)
    elif kind == "cry":
        _eyes(px, "-", "-")
        _dots(px, SMILE_MOUTHS["sad"], BLACK)
        _dots(px, [(4, 8), (4, 9), (11, 8), (11, 9)], LIGHTBLUE)
    elif kind == "angry":
        _eyes(px, "\\", "/")
        _dots(px, SMILE_MOUTHS["sad"], BLACK)
    elif kind == "swear":
        _eyes(px)
        for x in range(4, 12):
            for y in (9, 10, 11):
                px[y][x] = BLACK
        _dots(px, [(5, 10), (7, 10), (9, 10)], WHITE)
    elif kind == "sorry":
        _eyes(px, "-", "-")
        _dots(px, SMILE_MOUTHS["flat"], BLACK)
        _dots(px, [(3, 8), (4, 8), (11, 8), (12, 8)], PINK)
    elif kind == "indifferent":
        _eyes(px)
        _dots(px, SMILE_MOUTHS["flat"], BLACK)
    elif kind == "puzzled":
        _eyes(px)
        _dots(px, SMILE_MOUTHS["slant"], BLACK)
    elif kind == "surprised":
        _eyes(px)
        _dots(px, [(7, 10), (8, 10), (6, 11), (9, 11), (7, 12), (8, 12)], BLACK)
    elif kind == "astonished":
        _eyes(px, "o", "o")
        _dots(px, [(4, 3), (5, 3), (10, 3), (11, 3)], BLACK)
        _disc(px, 7.5, 11, 2.3, BLACK)
        _disc(px, 7.5, 11, 1.2, RED)
    return px


SMILE_FRAMES = {0: "smile", 14: "wink", 2: "laugh", 8: "tongue", 7: "kiss", 1: "sad", 5: "cry",
                16: "angry", 20: "swear", 11: "sorry", 6: "indifferent", 38: "puzzled",
                17: "surprised", 3: "astonished", 25: "sun", 39: "important", 42: "plus",
                43: "minus", 30: "beer", 27: "flower"}


def smiles_strip():
    rows = [[] for _ in range(16)]
    for i in range(44):
        f = _smiley(SMILE_FRAMES[i]) if i in SMILE_FRAMES else [[FUCHSIA] * 16 for _ in range(16)]
        for y in range(16):
            rows[y] += f[y]
    return bmp4(rows)


def main():
    for name, frames, size in STRIPS:
        data = strip(name, frames, size)
        with open(os.path.join(HERE, name + ".bmp"), "wb") as fh:
            fh.write(data)
    with open(os.path.join(HERE, "SMILES.bmp"), "wb") as fh:
        fh.write(smiles_strip())
    # The smiley picker's button shows the smiling face.
    with open(os.path.join(HERE, "BTN_SMILE.bmp"), "wb") as fh:
        fh.write(bmp4(_smiley("smile")))


if __name__ == "__main__":
    main()
