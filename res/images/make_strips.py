#!/usr/bin/env python3
"""Draws the client's bitmap strips and writes them as 4-bit BMP files here;
the build turns them into the program's built-in pictures.

Every frame is square (the strip's height); fuchsia marks transparency. The
strips a user sees most (presence, typing, tray notices, contact groups, the
main window's buttons, the smileys) are drawn picture by picture below; the
rest are simple marks: a shape per frame in a colour of the strip's own row
of the palette, outlined dark, with the frame's number as dots along the
bottom so frames are told apart at a glance.

Run from anywhere: python3 res/images/make_strips.py
"""
import math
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


# ---------------------------------------------------------------- drawn strips
# Pictures drawn one by one for the strips a user meets first: presence,
# typing, tray notifications, the contact tree's groups and the main
# window's buttons. Same palette and outline as the smileys: a dark rim
# around every shape, colours that mean the same thing everywhere (green
# online, yellow away, orange away for long, red do-not-disturb or
# important, grey offline or unknown, blue for information).
LIGHTGREEN = 15


def _blank():
    return [[FUCHSIA] * 16 for _ in range(16)]


def _shape(px, inside, fill, outline=DARK):
    """Fills the pixels whose centres `inside` accepts; the ones on the
    shape's border (a 4-neighbour outside) get the outline colour."""
    mask = {(x, y) for y in range(16) for x in range(16) if inside(x, y)}
    for x, y in mask:
        edge = any((x + dx, y + dy) not in mask for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
        px[y][x] = outline if edge and outline is not None else fill
    return mask


def _round(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def _rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def _line(px, x0, y0, x1, y1, colour):
    n = max(abs(x1 - x0), abs(y1 - y0))
    for k in range(n + 1):
        t = k / n if n else 0
        px[int(round(y0 + (y1 - y0) * t))][int(round(x0 + (x1 - x0) * t))] = colour


def _glyph(px, rows, x0, y0, colour):
    for dy, row in enumerate(rows):
        for dx, ch in enumerate(row):
            if ch == "#":
                px[y0 + dy][x0 + dx] = colour


QUESTION = [".###.", "#...#", "....#", "...#.", "..#..", "..#..", ".....", "..#.."]
BIG_QUESTION = [".####.", "##..##", "....##", "...##.", "..##..", "..##..", "......", "..##..", "..##.."]
INFO = ["##", "..", "##", "##", "##", "##", "##"]
EXCLAIM = ["##", "##", "##", "##", "##", "..", "##"]


def _status(colour, highlight=None):
    px = _blank()
    _shape(px, _round(7.5, 7.5, 6.9), colour)
    if highlight is not None:
        _dots(px, [(4, 4), (5, 4), (4, 5), (6, 3), (3, 6)], highlight)
    return px


def _clock_hands(px):
    _line(px, 7, 4, 7, 8, BLACK)
    _line(px, 8, 8, 10, 8, BLACK)


def line_statuses():
    # by presence number: 0 unknown, 1 online, 2 offline, 3 away,
    # 4 away for long, 5 do not disturb
    unknown = _status(WHITE)
    _glyph(unknown, QUESTION, 6, 4, DARK)
    online = _status(GREEN, LIGHTGREEN)
    offline = _status(GREY, WHITE)
    away = _status(YELLOW, WHITE)
    _clock_hands(away)
    na = _status(ORANGE, YELLOW)
    _clock_hands(na)
    dnd = _status(RED, ORANGE)
    for x in range(4, 12):
        dnd[7][x] = dnd[8][x] = WHITE
    return [unknown, online, offline, away, na, dnd]


def pencil():
    # Drawn along the diagonal, the point at the lower left; three dots
    # behind it say the contact is typing.
    px = _blank()
    ax, ay, bx, by = 1.0, 13.0, 14.5, -0.5
    length = math.hypot(bx - ax, by - ay)
    ux, uy = (bx - ax) / length, (by - ay) / length

    def coords(x, y):
        vx, vy = x - ax, y - ay
        return vx * ux + vy * uy, -vx * uy + vy * ux

    def inside(x, y):
        s, d = coords(x, y)
        half = 2.6 if s >= 5.0 else s * 0.52
        return 0 <= s <= length and abs(d) <= half

    mask = _shape(px, inside, YELLOW)
    for x, y in mask:
        s, _ = coords(x, y)
        if px[y][x] == DARK:
            continue
        if s < 5.0:
            px[y][x] = WHITE
        elif s > length - 3:
            px[y][x] = PINK
        elif s > length - 4.5:
            px[y][x] = GREY
    for x, y in mask:
        if coords(x, y)[0] < 2.2:
            px[y][x] = BLACK
    _dots(px, [(8, 14), (11, 14), (14, 14)], DARK)
    return [px]


def _envelope(px, fill, rim=DARK, x0=1, y0=3, x1=14, y1=12):
    _shape(px, _rect(x0, y0, x1, y1), fill, rim)
    mid = (x0 + x1) / 2.0
    depth = (y1 - y0) * 0.6
    for x in range(x0, x1 + 1):
        y = y0 + int(round(depth * (1 - abs(x - mid) / (mid - x0))))
        px[y][x] = rim


def _info_disc(px, cx=7.5, cy=7.5, r=6.9, colour=BLUE):
    _shape(px, _round(cx, cy, r), colour)


def _handset(px, colour):
    # An arc of a thick ring with the ear and mouth pieces at its ends.
    def inside(x, y):
        dx, dy = x - 11.5, y - 11.5
        d = math.hypot(dx, dy)
        arc = 7.0 <= d <= 10.2 and dx <= 0.5 and dy <= 0.5
        ear = (x - 3.0) ** 2 + (y - 11.5) ** 2 <= 2.4 ** 2 + 1.5 and y >= 9 and x <= 5
        mouth = (x - 11.5) ** 2 + (y - 3.0) ** 2 <= 2.4 ** 2 + 1.5 and x >= 9 and y <= 5
        return arc or ear or mouth
    _shape(px, inside, colour)


def _call_tube(px, colour, x0=0.0, y0=0.0, s=1.0):
    # A handset lying across the picture: ear and mouth pieces joined by a
    # bent grip, drawn over the lower part of the frame.
    def inside(x, y):
        x, y = (x - x0) / s, (y - y0) / s
        grip = 3.0 <= x <= 12.0 and 10.0 <= y <= 11.9 - 0.18 * (x - 7.5) ** 2 / 4 + 1.2
        ear = (x - 3.2) ** 2 + (y - 12.6) ** 2 <= 2.6 ** 2
        mouth = (x - 11.8) ** 2 + (y - 12.6) ** 2 <= 2.6 ** 2
        return (grip or ear or mouth) and y <= 14.6
    _shape(px, inside, colour)


def _call_arrow(px, colour, incoming):
    # A short diagonal arrow in the upper right: towards the handset for an
    # incoming call, away from it for an outgoing one.
    for k in range(5):
        px[1 + k][14 - k] = colour
        px[2 + k][14 - k] = colour
    if incoming:
        tip = [(9, 5), (10, 5), (11, 5), (9, 4), (9, 3), (9, 6), (10, 6), (9, 7)]
    else:
        tip = [(12, 1), (13, 1), (14, 1), (14, 2), (14, 3), (13, 2), (12, 2), (14, 4)]
    for x, y in tip:
        px[y][x] = colour


def phone_tubes():
    # 0 answer, 1 on hold, 2 incoming never talked, 3 incoming talked,
    # 4 outgoing talked, 5 outgoing never talked, 6 refuse
    answer = _blank()
    _call_tube(answer, GREEN, 0, -3)
    hold = _blank()
    _call_tube(hold, GREY, 0, -3)
    missed_in = _blank()
    _call_tube(missed_in, GREY, 0, 1)
    _call_arrow(missed_in, RED, True)
    talked_in = _blank()
    _call_tube(talked_in, GREEN, 0, 1)
    _call_arrow(talked_in, GREEN, True)
    talked_out = _blank()
    _call_tube(talked_out, GREEN, 0, 1)
    _call_arrow(talked_out, BLUE, False)
    missed_out = _blank()
    _call_tube(missed_out, GREY, 0, 1)
    _call_arrow(missed_out, RED, False)
    refuse = _blank()
    _call_tube(refuse, RED, 0, -3)
    return [answer, hold, missed_in, talked_in, talked_out, missed_out, refuse]


def phone_types():
    # The kinds of numbers: 0 other, 1 exchange ("lumer"), 2 internal,
    # 3 cellular, 4 work, 5 home, 6 fax.
    other = _blank()
    _call_tube(other, GREY, 0, -3)
    lumer = _blank()  # a desk telephone
    _shape(lumer, lambda x, y: 2 <= x <= 13 and 8 <= y <= 13 and abs(x - 7.5) <= 3 + (y - 8) * 0.6, BLUE)
    _shape(lumer, lambda x, y: 1 <= x <= 14 and 4 <= y <= 6, BLUE)
    _shape(lumer, _round(7.5, 10.5, 1.6), WHITE)
    internal = _blank()  # a handset over a grid of keys
    _call_tube(internal, GREEN, 0, -6)
    for kx in (4, 7, 10):
        for ky in (10, 13):
            _shape(internal, _rect(kx, ky, kx + 1, ky + 1), GREEN, None)
    cellular = _blank()  # a mobile phone
    _shape(cellular, _rect(4, 1, 11, 14), DARK)
    _shape(cellular, _rect(5, 3, 10, 8), LIGHTBLUE, None)
    for kx in (5, 7, 9):
        cellular[10][kx] = WHITE
        cellular[12][kx] = WHITE
    work = _blank()  # a handset over a briefcase
    _shape(work, _rect(1, 7, 14, 14), BROWN)
    _shape(work, _rect(5, 4, 10, 6), BROWN)
    _shape(work, _rect(6, 5, 9, 6), FUCHSIA, None)
    _line(work, 1, 10, 14, 10, DARK)
    home = _blank()  # a house
    _shape(home, lambda x, y: y >= 1 and y <= 7 and abs(x - 7.5) <= (y - 0.5), RED)
    _shape(home, _rect(3, 7, 12, 14), YELLOW)
    _shape(home, _rect(6, 10, 9, 14), BROWN)
    fax = _blank()  # a fax machine with its sheet
    _shape(fax, _rect(4, 1, 11, 7), WHITE)
    _line(fax, 6, 3, 9, 3, GREY)
    _line(fax, 6, 5, 9, 5, GREY)
    _shape(fax, _rect(1, 7, 14, 14), GREY)
    _shape(fax, _rect(3, 9, 8, 10), WHITE, None)
    return [other, lumer, internal, cellular, work, home, fax]


def ipm_informers():
    # 0 registration message, 1 new messages, 2 missed call, 3 important notices
    reg = _blank()
    _info_disc(reg)
    _glyph(reg, INFO, 7, 3, WHITE)
    new = _blank()
    _envelope(new, YELLOW)
    call = _blank()
    _handset(call, RED)
    notice = _blank()
    _shape(notice, lambda x, y: 1 <= y <= 14 and abs(x - 7.5) <= (y - 0.5) * 0.55, YELLOW)
    _glyph(notice, EXCLAIM, 7, 5, BLACK)
    return [reg, new, call, notice]


def connecting():
    # A ring whose bright quarter goes round clockwise, one step a frame.
    frames = []
    for i in range(4):
        px = _blank()
        head = i * 90.0

        def colour_at(x, y):
            ang = math.degrees(math.atan2(x - 7.5, 7.5 - y)) % 360
            behind = (head - ang) % 360
            if behind <= 60:
                return BLUE
            if behind <= 120:
                return LIGHTBLUE
            return GREY

        ring = lambda x, y: 3.6 <= math.hypot(x - 7.5, y - 7.5) <= 7.0
        mask = _shape(px, ring, GREY)
        for x, y in mask:
            d = math.hypot(x - 7.5, y - 7.5)
            if 4.4 <= d <= 6.3:
                px[y][x] = colour_at(x, y)
        frames.append(px)
    return frames


def _folder(px, opened, front, back):
    tab = _rect(1, 2, 6, 4)
    body = _rect(1, 4, 14, 13)
    _shape(px, lambda x, y: tab(x, y) or body(x, y), back if opened else front)
    if opened:
        def lid(x, y):
            if not 7 <= y <= 13:
                return False
            shift = (y - 7) * 0.5
            return 4 - shift <= x <= 15 - shift
        _shape(px, lid, front)


def _badge(px, colour, cx=12.0, cy=12.0, r=3.3):
    _shape(px, _round(cx, cy, r), colour)


def expand_collapse():
    # frame 2 x state + expanded; state 0 nothing known about the members,
    # 1 their presence known (none online), 2 someone online
    frames = []
    for state in range(3):
        for opened in (False, True):
            px = _blank()
            if state == 0:
                _folder(px, opened, GREY, WHITE)
            else:
                _folder(px, opened, YELLOW, ORANGE)
                _badge(px, GREY if state == 1 else GREEN)
            frames.append(px)
    return frames


def _note_badge(px, x0=9, y0=0):
    # a small speech bubble with two lines of text
    _shape(px, _rect(x0, y0, x0 + 6, y0 + 5), WHITE)
    _dots(px, [(x0 + 2, y0 + 2), (x0 + 3, y0 + 2), (x0 + 4, y0 + 2), (x0 + 2, y0 + 3), (x0 + 3, y0 + 3)], BLUE)
    _dots(px, [(x0 + 1, y0 + 6)], DARK)


def live_message_instatus():
    px = _blank()
    _note_badge(px)
    return [px]


def live_message_main():
    px = _blank()
    _shape(px, lambda x, y: 1 <= x <= 14 and 1 <= y <= 10 and not ((x in (1, 14)) and (y in (1, 10))), WHITE)
    _shape(px, lambda x, y: 3 <= x <= 6 and 10 <= y <= 14 and x - 3 <= 14 - y, WHITE)
    for x in range(3, 6):
        px[10][x] = WHITE
    for y, x1 in ((4, 11), (6, 12), (8, 8)):
        for x in range(4, x1 + 1):
            px[y][x] = BLUE
    return [px]


def dnd_overlay():
    px = _blank()
    _badge(px, RED, 12.0, 12.0, 3.8)
    for x in range(10, 15):
        px[12][x] = WHITE
    return [px]


def e_mail():
    px = _blank()
    _envelope(px, WHITE, BLUE)
    return [px]


def _person(px, cx, colour, top=1):
    head = _round(cx, top + 3.0, 2.9)
    body = lambda x, y: y >= top + 7 and y <= top + 13 and (x - cx) ** 2 + (y - (top + 13.5)) ** 2 <= 5.6 ** 2
    _shape(px, lambda x, y: head(x, y) or body(x, y), colour)


def _key(px, colour=YELLOW):
    ring = lambda x, y: (x - 4.5) ** 2 + (y - 7.5) ** 2 <= 3.9 ** 2
    hole = lambda x, y: (x - 4.0) ** 2 + (y - 7.5) ** 2 <= 1.0
    shaft = _rect(8, 6, 14, 8)
    teeth = lambda x, y: (x in (12, 13) or x == 10) and 9 <= y <= 11 and not (x == 10 and y == 11)
    mask = _shape(px, lambda x, y: (ring(x, y) or shaft(x, y) or teeth(x, y)) and not hole(x, y), colour)
    for y in range(16):
        for x in range(16):
            if hole(x, y):
                px[y][x] = DARK
    return mask


def reg_act():
    # 0 log in (a key), 1 log in as another user (two people)
    login = _blank()
    _key(login)
    change = _blank()
    _person(change, 10.5, GREY, 0)
    _person(change, 5.5, BLUE, 2)
    return [login, change]


GEAR = [
    "................",
    "......####......",
    "..##..####..##..",
    ".####.####.####.",
    ".##############.",
    "..############..",
    "..#####..#####..",
    "######....######",
    "######....######",
    "..#####..#####..",
    "..############..",
    ".##############.",
    ".####.####.####.",
    "..##..####..##..",
    "......####......",
    "................",
]


def _gear(px, body, rim, shift=0):
    def inside(x, y):
        x, y = x - shift, y - shift
        return 0 <= x < 16 and 0 <= y < 16 and GEAR[y][x] == "#"
    _shape(px, inside, body, rim)


def btn_settings():
    # button glyphs: up, disabled, pressed
    up, off, down = _blank(), _blank(), _blank()
    _gear(up, GREY, DARK)
    _gear(off, WHITE, GREY)
    _gear(down, GREY, DARK, shift=1)
    return [up, off, down]


def btn_help():
    px = _blank()
    _info_disc(px)
    _glyph(px, BIG_QUESTION, 5, 3, WHITE)
    return [px]


def btn_search():
    px = _blank()
    for k in range(5):
        for dx, dy in ((0, 0), (1, 0), (0, 1)):
            px[10 + k + dy][10 + k + dx] = BROWN
    _shape(px, lambda x, y: math.hypot(x - 6.0, y - 6.0) <= 5.4, LIGHTBLUE)
    ring = lambda x, y: 3.7 < math.hypot(x - 6.0, y - 6.0) <= 5.4
    for y in range(16):
        for x in range(16):
            if ring(x, y):
                px[y][x] = DARK
    _dots(px, [(4, 4), (5, 3), (3, 5)], WHITE)
    return [px]


def _plus_badge(px, colour=GREEN):
    arms = lambda x, y: (11 <= x <= 13 and 9 <= y <= 15) or (9 <= x <= 15 and 11 <= y <= 13)
    _shape(px, arms, colour)
    for k in range(10, 15):
        px[12][k] = px[k][12] = colour


def btn_newcontact():
    px = _blank()
    _person(px, 6.5, BLUE)
    _plus_badge(px)
    return [px]


def _speaker(px):
    _shape(px, _rect(1, 5, 4, 10), GREY)
    _shape(px, lambda x, y: 4 <= x <= 8 and abs(y - 7.5) <= 2.5 + (x - 4) * 1.1, GREY)


def btn_hot_commands():
    # 0/1 offline contacts shown / hidden, 2/3 groups shown / hidden,
    # 4/5 sounds on / off, 6 my information
    shown = _blank()
    _person(shown, 10.5, GREY, 0)
    _person(shown, 5.5, GREEN, 2)
    hidden = _blank()
    _person(hidden, 10.5, GREY, 0)
    _person(hidden, 5.5, GREEN, 2)
    for k in range(0, 8):
        hidden[1 + k][8 + k] = RED
        hidden[1 + k][7 + k] = RED
    groups = _blank()
    _shape(groups, lambda x, y: _rect(1, 1, 7, 5)(x, y) or _rect(1, 0, 3, 1)(x, y), YELLOW)
    _line(groups, 3, 6, 3, 12, DARK)
    _line(groups, 4, 12, 6, 12, DARK)
    _line(groups, 4, 8, 6, 8, DARK)
    _shape(groups, _round(9.0, 8.0, 2.4), GREEN)
    _shape(groups, _round(9.0, 12.5, 2.4), GREY)
    _dots(groups, [(12, 8), (13, 8), (14, 8), (12, 12), (13, 12), (14, 12)], DARK)
    flat = _blank()
    for row, colour in ((2, GREEN), (7, GREEN), (12, GREY)):
        _shape(flat, _round(3.0, row + 0.5, 2.4), colour)
        for x in range(7, 15):
            flat[row][x] = flat[row + 1][x] = DARK
    sound = _blank()
    _speaker(sound)
    for r in (6.0, 8.5):
        for y in range(16):
            for x in range(9, 16):
                dx, dy = x - 5.0, y - 7.5
                if abs(math.hypot(dx, dy) - r) <= 0.6 and abs(dy) <= dx * 1.1:
                    sound[y][x] = BLUE
    mute = _blank()
    _speaker(mute)
    for k in range(5):
        for x in (10 + k, min(11 + k, 15)):
            mute[5 + k][x] = mute[9 - k][x] = RED
    me = _blank()
    _person(me, 6.5, BLUE)
    _badge(me, BLUE, 11.5, 11.5, 4.2)
    _dots(me, [(11, 9), (12, 9), (11, 11), (12, 11), (11, 12), (12, 12), (11, 13), (12, 13)], WHITE)
    return [shown, hidden, groups, flat, sound, mute, me]


def _bubble(px, x0, y0, x1, y1, fill, tail_left=True):
    """A speech bubble: a rectangle with cut corners and a small tail under
    one side."""
    body = lambda x, y: x0 <= x <= x1 and y0 <= y <= y1 and not (x in (x0, x1) and y in (y0, y1))
    if tail_left:
        tail = lambda x, y: y1 < y <= y1 + 2 and x0 + 1 <= x <= x0 + 3 - (y - y1)
    else:
        tail = lambda x, y: y1 < y <= y1 + 2 and x1 - 3 + (y - y1) <= x <= x1 - 1
    _shape(px, lambda x, y: body(x, y) or tail(x, y), fill)


def _forum(px, back, front, lines=BLUE):
    # two bubbles: one behind at the top right, one in front at the bottom left
    _bubble(px, 6, 0, 15, 6, back, tail_left=False)
    _bubble(px, 0, 4, 10, 11, front)
    for y in (6, 8):
        for x in range(2, 9 if y == 6 else 7):
            px[y][x] = lines


def forum_images():
    # 0 forums (the hot button, menus), 1 subscribed while exchanging,
    # 2 not subscribed, 3 subscribed, 4 subscribed after a completed
    # exchange; 5..8 the same bubbles in the other states' colours
    frames = []
    for k in range(9):
        px = _blank()
        if k == 2:
            _forum(px, WHITE, WHITE, GREY)
        else:
            _forum(px, LIGHTBLUE, WHITE)
        if k == 1:
            _badge(px, ORANGE, 12.0, 12.5, 3.3)
            _dots(px, [(11, 12), (12, 12), (13, 12)], WHITE)
        elif k == 4:
            _badge(px, GREEN, 12.0, 12.5, 3.3)
            _dots(px, [(10, 12), (11, 13), (12, 12), (13, 11)], WHITE)
        elif k >= 5:
            _badge(px, (BLUE, GREEN, ORANGE, GREY)[k - 5], 12.0, 12.5, 3.0)
        frames.append(px)
    return frames


def forum_img_ex():
    # 0 the unread mark laid over the tray picture (a red dot at the top
    # right), 1 forums with unread notices, 2 an unread notice in a list
    over = _blank()
    _badge(over, RED, 12.0, 3.5, 3.3)
    unread = _blank()
    _forum(unread, LIGHTBLUE, WHITE)
    _badge(unread, RED, 12.5, 12.5, 3.3)
    _dots(unread, [(12, 11), (13, 11), (12, 12), (13, 12), (12, 14), (13, 14)], WHITE)
    notice = _blank()
    _bubble(notice, 1, 2, 14, 11, WHITE)
    _glyph(notice, EXCLAIM, 7, 3, RED)
    return [over, unread, notice]


def btn_shared_folder():
    # the user's shared files: a folder with a document sticking out
    px = _blank()
    _shape(px, _rect(4, 1, 11, 9), WHITE)
    for y in (3, 5):
        for x in range(6, 10):
            px[y][x] = BLUE
    tab = _rect(0, 5, 5, 7)
    body = _rect(0, 7, 15, 15)
    _shape(px, lambda x, y: tab(x, y) or body(x, y), YELLOW)
    for x in range(2, 14):
        px[9][x] = ORANGE
    return [px]


def btn_delete():
    # a red cross
    px = _blank()
    def cross(x, y):
        return (abs((x - 7.5) - (y - 7.5)) <= 1.6 or abs((x - 7.5) + (y - 7.5)) <= 1.6) and 1.5 <= x <= 13.5 and 1.5 <= y <= 13.5
    _shape(px, cross, RED)
    return [px]


def mark_under():
    # Small marks laid over the lower right of another picture: 4 the user
    # no longer works here (a black cross), 6 something new (an orange
    # exclamation), 10 "new" (a green plus); the other frames are plain
    # coloured badges.
    colours = [BLUE, GREEN, ORANGE, PINK, GREY, LIGHTBLUE, ORANGE, BROWN, YELLOW, RED, GREEN]
    frames = []
    for k in range(11):
        px = _blank()
        if k == 4:
            _badge(px, WHITE, 11.5, 11.5, 4.2)
            for d in range(-2, 3):
                _dots(px, [(11 + d, 11 + d), (12 + d, 11 + d), (11 + d, 11 - d), (12 + d, 11 - d)], BLACK)
        elif k == 6:
            _badge(px, ORANGE, 11.5, 11.5, 4.2)
            _dots(px, [(11, 9), (12, 9), (11, 10), (12, 10), (11, 11), (12, 11), (11, 13), (12, 13)], WHITE)
        elif k == 10:
            _plus_badge(px)
        else:
            _badge(px, colours[k], 12.0, 12.0, 3.3)
        frames.append(px)
    return frames


def _flag(px, cloth, rim=DARK, pole=DARK, small=False):
    if small:
        for y in range(0, 8):
            px[y][1] = pole
        _shape(px, lambda x, y: 2 <= x <= 6 and 0 <= y <= 4 and x <= 4 + abs(y - 2), cloth, rim)
        return
    for y in range(1, 16):
        px[y][2] = px[y][3] = pole
    _shape(px, lambda x, y: 4 <= x <= 14 and 1 <= y <= 9 and x <= 10 + abs(y - 5), cloth, rim)


def _text_badge(px):
    _shape(px, _rect(9, 10, 15, 15), WHITE)
    _dots(px, [(11, 12), (12, 12), (13, 12), (11, 13), (12, 13)], BLUE)


def btn_attention_on():
    # 0 no mark; 1 the small flag laid over a contact's status; then per
    # kind without / with a note: 2/3 "do not forget", 4/5 important,
    # 6/7 mark
    none = _blank()
    _flag(none, WHITE, GREY, GREY)
    over = _blank()
    _flag(over, RED, DARK, DARK, small=True)
    frames = [none, over]
    for colour in (ORANGE, RED, BLUE):
        for text in (False, True):
            px = _blank()
            _flag(px, colour)
            if text:
                _text_badge(px)
            frames.append(px)
    return frames


def flag_important():
    # 0 not important, 1 important
    off = _blank()
    _flag(off, WHITE, GREY, GREY)
    on = _blank()
    _flag(on, RED)
    return [off, on]


def _alarm_clock(px, bells, face):
    for cx in (3.0, 12.0):
        _shape(px, _round(cx, 3.0, 2.6), bells)
    _dots(px, [(3, 14), (4, 13), (12, 13), (11, 14)], DARK)
    _dots(px, [(3, 15), (12, 15)], DARK)
    _shape(px, _round(7.5, 8.5, 6.0), face)
    _line(px, 7, 5, 7, 9, BLACK)
    _line(px, 8, 9, 10, 9, BLACK)


def btn_alarms():
    # 0 a reminder can be set, 1 the reminder is set / has rung, 2 the
    # small clock laid over list items that carry a reminder
    idle = _blank()
    _alarm_clock(idle, GREY, WHITE)
    ring = _blank()
    _alarm_clock(ring, RED, YELLOW)
    small = _blank()
    _shape(small, _round(11.5, 11.5, 4.3), WHITE, RED)
    _dots(small, [(11, 9), (11, 10), (11, 11), (12, 11), (13, 11)], BLACK)
    return [idle, ring, small]


def _arrow(direction, fill, double=False):
    """A solid arrow pointing down, up, left or right (twice, one behind
    the other, when double), outlined dark."""
    px = _blank()

    def down(x, y, shift=0):
        y -= shift
        shaft = 6 <= x <= 9 and 2 <= y <= 8
        head = 8 <= y <= 13 and abs(x - 7.5) <= 13 - y + 0.5
        return shaft or head

    turn = {
        "down": lambda x, y: (x, y),
        "up": lambda x, y: (x, 15 - y),
        "right": lambda x, y: (y, x),
        "left": lambda x, y: (y, 15 - x),
    }[direction]
    if double:
        _shape(px, lambda x, y: down(*turn(x, y), shift=-3) and turn(x, y)[1] <= 9, fill)
        _shape(px, lambda x, y: down(*turn(x, y), shift=2) and turn(x, y)[1] >= 6, fill)
    else:
        _shape(px, lambda x, y: down(*turn(x, y)), fill)
    return px


def btn_arrows():
    # 0 down, 1 up, 2 left, 3 right, 4 and 5 to the bottom and top, 6 add
    # (into the list on the right), 7 remove (back to the left), 8 right
    # twice.
    return [_arrow("down", BLUE), _arrow("up", BLUE), _arrow("left", BLUE), _arrow("right", BLUE),
            _arrow("down", BLUE, True), _arrow("up", BLUE, True), _arrow("right", GREEN),
            _arrow("left", RED), _arrow("right", BLUE, True)]


def _list_page(px, lines=BLUE):
    _shape(px, _rect(2, 1, 13, 14), WHITE)
    for y in (4, 7, 10):
        for x in range(4, 12):
            px[y][x] = lines


def btn_list():
    # 0 empty the list, 1 the list shown (pressed), 2 the list
    clear = _blank()
    _list_page(clear, GREY)
    for k in range(6):
        for d in (0, 1):
            clear[9 + k][9 + k + d - 1 if 9 + k + d - 1 < 16 else 15] = RED
            clear[9 + k][14 - k + d - 1] = RED
    shown = _blank()
    _list_page(shown, GREEN)
    plain = _blank()
    _list_page(plain)
    return [clear, shown, plain]


def _book(px, cover):
    """The directory: a closed book, its pages white along the right, a
    label on the cover."""
    _shape(px, _rect(2, 1, 13, 14), cover)
    for y in range(2, 14):
        px[y][12] = WHITE
    for x in range(5, 10):
        px[4][x] = px[5][x] = WHITE


def btn_catview():
    # 0 the directory, 1 the directory with a person (an element's card),
    # 2 greyed
    book = _blank()
    _book(book, BLUE)
    card = _blank()
    _book(card, BLUE)
    _disc(card, 7.5, 9.5, 1.6, YELLOW, DARK)
    for x in range(5, 11):
        card[12][x] = YELLOW
    grey = _blank()
    _book(grey, GREY)
    return [book, card, grey]


DRAWN = {
    "PHONE_TUBES": phone_tubes,
    "PHONE_TYPES": phone_types,
    "LINE_STATUSES": line_statuses,
    "PENCIL_INSTATUS": pencil,
    "IPM_INFORMERS": ipm_informers,
    "LINE_CONNECTING_TRAY": connecting,
    "BTN_EXPAND_COLLAPS": expand_collapse,
    "LIVE_MESSAGE_INSTATUS": live_message_instatus,
    "LIVE_MESSAGE_MAIN": live_message_main,
    "DND": dnd_overlay,
    "E_MAIL": e_mail,
    "REG_ACT": reg_act,
    "BTN_SETTINGS": btn_settings,
    "BTN_HELP": btn_help,
    "BTN_SEARCH": btn_search,
    "BTN_NEWCONTACT": btn_newcontact,
    "BTN_HOT_COMMANDS": btn_hot_commands,
    "BTN_ATTENTION_ON": btn_attention_on,
    "FLAG_IMPORTANT": flag_important,
    "BTN_ALARMS": btn_alarms,
    "FORUM_IMAGES": forum_images,
    "FORUM_IMG_EX": forum_img_ex,
    "BTN_SHARED_FOLDER": btn_shared_folder,
    "BTN_DELETE": btn_delete,
    "MARK_UNDER": mark_under,
    "BTN_ARROWS": btn_arrows,
    "BTN_LIST": btn_list,
    "BTN_CATVIEW": btn_catview,
}


def drawn_strip(name, frames):
    pictures = DRAWN[name]()
    if len(pictures) != frames:
        raise SystemExit("%s: %d pictures drawn for %d frames" % (name, len(pictures), frames))
    rows = [[] for _ in range(16)]
    for f in pictures:
        for y in range(16):
            rows[y] += f[y]
    return bmp4(rows)


def main():
    for name, frames, size in STRIPS:
        data = drawn_strip(name, frames) if name in DRAWN else strip(name, frames, size)
        with open(os.path.join(HERE, name + ".bmp"), "wb") as fh:
            fh.write(data)
    with open(os.path.join(HERE, "SMILES.bmp"), "wb") as fh:
        fh.write(smiles_strip())
    # The smiley picker's button shows the smiling face.
    with open(os.path.join(HERE, "BTN_SMILE.bmp"), "wb") as fh:
        fh.write(bmp4(_smiley("smile")))


if __name__ == "__main__":
    main()
