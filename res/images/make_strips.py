#!/usr/bin/env python3
"""Draws the client's bitmap strips and writes them as 4-bit BMP files here;
the build turns them into the program's built-in pictures.

Every frame is square (the strip's height); fuchsia marks transparency.
Every strip is drawn picture by picture below, in one style: a 16-colour
palette, a dark rim around every shape, colours that mean the same thing
everywhere. The windows index the frames by number, so a strip keeps its
frame count and size; the comment over each drawing says what its frames
mean.

Run from anywhere: python3 res/images/make_strips.py
"""
import math
import os
import struct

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
FUCHSIA, BLACK, WHITE, DARK = 0, 1, 2, 3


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


def _blank(size=16):
    return [[FUCHSIA] * size for _ in range(size)]


def _shape(px, inside, fill, outline=DARK):
    """Fills the pixels whose centres `inside` accepts; the ones on the
    shape's border (a 4-neighbour outside) get the outline colour."""
    mask = {(x, y) for y in range(len(px)) for x in range(len(px[0])) if inside(x, y)}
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


# ---------------------------------------------------------------- tasks
# The task windows' pictures. A task's state tints them: open tasks in
# their own colours, postponed ones in yellow tones (brown rim), closed
# ones in grey, the same as the stage bar's fill.
OPEN_TONES = {"fill": GREEN, "mark": GREEN, "rim": DARK}
POSTPONED_TONES = {"fill": YELLOW, "mark": ORANGE, "rim": BROWN}
CLOSED_TONES = {"fill": GREY, "mark": GREY, "rim": DARK}


def _mark(px, points, colour, rim=DARK):
    """Pixels given one by one, ringed (4-neighbours outside) in the rim
    colour: thin glyphs keep their colour and still stand out."""
    mask = {(x, y) for x, y in points if 0 <= y < len(px) and 0 <= x < len(px[0])}
    if rim is not None:
        for x, y in mask:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (-1, -1), (1, -1), (-1, 1)):
                nx, ny = x + dx, y + dy
                if (nx, ny) not in mask and 0 <= ny < len(px) and 0 <= nx < len(px[0]):
                    px[ny][nx] = rim
    for x, y in mask:
        px[y][x] = colour


def _stroke(points, width=2):
    """The pixels of a polyline `width` pixels thick (grown downwards)."""
    out = set()
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for k in range(n + 1):
            x = int(round(x0 + (x1 - x0) * k / n))
            y = int(round(y0 + (y1 - y0) * k / n))
            for w in range(width):
                out.add((x, y + w))
    return out


def _tick(px, colour, rim=DARK, x0=2, y0=7, scale=1.0):
    pts = [(x0, y0), (x0 + 3 * scale, y0 + 3 * scale), (x0 + 10 * scale, y0 - 4 * scale)]
    _mark(px, _stroke([(int(round(x)), int(round(y))) for x, y in pts]), colour, rim)


def _pie(px, cx, cy, r, part, fill, back=WHITE, rim=DARK):
    """A disc whose share `part` (0..1), clockwise from twelve o'clock, is
    filled, the rest in the back colour."""
    mask = _shape(px, _round(cx, cy, r), back, rim)
    for x, y in mask:
        if px[y][x] == rim:
            continue
        ang = math.degrees(math.atan2(x - cx, cy - y)) % 360
        if ang < part * 360 - 1e-6:
            px[y][x] = fill


def _scaled(inside, size):
    """A shape given on the 16-pixel grid, sampled for a frame of `size`."""
    k = 16.0 / size
    return lambda x, y: inside((x + 0.5) * k - 0.5, (y + 0.5) * k - 0.5)


def task_status(tones):
    # by stage class: 0 execution started (and the stages before working
    # out), 1 working out, 2..4 25 / 50 / 75 % done, 5 done, 6 checked
    fill, rim = tones["fill"], tones["rim"]
    frames = []
    for k in range(7):
        px = _blank()
        part = {2: 0.25, 3: 0.5, 4: 0.75, 5: 1.0, 6: 1.0}.get(k, 0.0)
        _pie(px, 7.5, 7.5, 7.0, part, fill, WHITE, rim)
        if k == 0:
            # a "start" triangle
            _shape(px, lambda x, y: 5 <= x <= 11 and abs(y - 7.5) <= (11.5 - x) * 0.62, fill, rim)
        elif k == 1:
            # thinking it over: three dots
            for cx in (4, 7, 10):
                _dots(px, [(cx, 7), (cx + 1, 7), (cx, 8), (cx + 1, 8)], tones["mark"])
        elif k == 6:
            _tick(px, WHITE, None, 3, 7)
        frames.append(px)
    return frames


def task_status_open():
    return task_status(OPEN_TONES)


def task_status_postponed():
    return task_status(POSTPONED_TONES)


def task_status_closed():
    return task_status(CLOSED_TONES)


def _up_arrow(x, y):
    head = 1.5 <= y <= 8.5 and abs(x - 7.5) <= (y - 1.0)
    shaft = 8 <= y <= 14 and 5.5 <= x <= 9.5
    return head or shaft


def _priority(kind, tones, size=16):
    # kind 0 low (an arrow down), 1 normal (a bar), 2 high (an arrow up),
    # 3 critical (an exclamation on a disc)
    px = _blank(size)
    if tones is OPEN_TONES:
        colour, rim = (BLUE, GREEN, ORANGE, RED)[kind], DARK
    else:
        colour, rim = tones["fill"], tones["rim"]
        if tones is POSTPONED_TONES and kind == 3:
            colour = ORANGE
    if kind == 0:
        _shape(px, _scaled(lambda x, y: _up_arrow(x, 15 - y), size), colour, rim)
    elif kind == 1:
        _shape(px, _scaled(lambda x, y: 2.5 <= x <= 12.5 and 5.5 <= y <= 9.5, size), colour, rim)
    elif kind == 2:
        _shape(px, _scaled(_up_arrow, size), colour, rim)
    else:
        _shape(px, _scaled(_round(7.5, 7.5, 7.2), size), colour, rim)
        mark = WHITE if tones is not POSTPONED_TONES else BROWN
        bang = lambda x, y: (6.5 <= x <= 8.5 and (2.5 <= y <= 8.8 or 10.5 <= y <= 12.5))
        for y in range(size):
            for x in range(size):
                if _scaled(bang, size)(x, y):
                    px[y][x] = mark
    return px


def task_priority_open():
    return [_priority(k, OPEN_TONES) for k in range(4)]


def task_priority_postponed():
    return [_priority(k, POSTPONED_TONES) for k in range(4)]


def task_priority_closed():
    return [_priority(k, CLOSED_TONES) for k in range(4)]


def task_priority_large():
    # the three priorities of a task (normal, high, critical), 20 pixels
    return [_priority(k, OPEN_TONES, 20) for k in (1, 2, 3)]


def _page(px, x0=2, y0=1, x1=12, y1=14, lines=BLUE, rim=DARK, dashed=False):
    mask = _shape(px, _rect(x0, y0, x1, y1), WHITE, rim)
    if dashed:
        for x, y in mask:
            if px[y][x] == rim and (x + y) % 2:
                px[y][x] = WHITE
    for y in range(y0 + 3, y1 - 1, 3):
        for x in range(x0 + 2, x1 - 1):
            px[y][x] = lines


def _small_pencil(px):
    # a pencil lying from the lower left (its point) to the upper right
    body = set()
    for k in range(7):
        for d in (0, 1):
            body.add((8 + k + d, 14 - k))
    _mark(px, body, YELLOW)
    _dots(px, [(7, 15), (8, 15)], BLACK)
    _dots(px, [(14, 8), (15, 7)], PINK)


def _clock_badge(px, face, rim, cx=11.5, cy=11.5, r=4.3):
    _shape(px, _round(cx, cy, r), face, rim)
    _dots(px, [(11, 9), (11, 10), (11, 11), (12, 11), (13, 11)], BLACK)


def _calendar_badge(px):
    # a small calendar sheet: the template runs by its schedule
    _shape(px, _rect(8, 8, 15, 15), WHITE)
    for x in range(9, 15):
        px[9][x] = px[10][x] = RED
    _dots(px, [(9, 12), (11, 12), (13, 12), (9, 14), (11, 14)], DARK)


def task_state_filter():
    # 0 active, 1 postponed, 2 closed, 3 drafts, 4 templates, 5 a periodic
    # template that runs by its schedule
    active = _blank()
    _page(active, lines=GREEN)
    _shape(active, _round(11.5, 11.5, 4.3), GREEN)
    _shape(active, lambda x, y: 10 <= x <= 13 and abs(y - 11.5) <= (13.5 - x) * 0.75, WHITE, None)
    postponed = _blank()
    _page(postponed, lines=ORANGE)
    _clock_badge(postponed, YELLOW, BROWN)
    closed = _blank()
    _page(closed, lines=GREY)
    _shape(closed, _round(11.5, 11.5, 4.3), GREY)
    _mark(closed, [(9, 11), (10, 12), (11, 13), (12, 12), (13, 11), (14, 10)], WHITE, None)
    draft = _blank()
    _page(draft, lines=GREY)
    _small_pencil(draft)
    template = _blank()
    _page(template, lines=LIGHTBLUE, dashed=True)
    periodic = _blank()
    _page(periodic, lines=LIGHTBLUE, dashed=True)
    _calendar_badge(periodic)
    return [active, postponed, closed, draft, template, periodic]


def _box(px, fill=WHITE, rim=DARK):
    _shape(px, _rect(2, 2, 13, 13), fill, rim)


def task_stages():
    # 0 a stage not reached now, 1 the current stage of an open task, 2 the
    # current stage of a postponed or closed task; the items' buttons:
    # 3 "checked" while it cannot be pressed, 4 not done, 5 done
    other = _blank()
    _shape(other, _round(7.5, 7.5, 3.6), WHITE, GREY)
    current = _blank()
    _shape(current, _round(7.5, 7.5, 5.6), GREEN)
    _dots(current, [(5, 5), (6, 5), (5, 6)], LIGHTGREEN)
    stopped = _blank()
    _shape(stopped, _round(7.5, 7.5, 5.6), YELLOW, BROWN)
    _dots(stopped, [(6, 5), (6, 6), (6, 7), (6, 8), (6, 9), (9, 5), (9, 6), (9, 7), (9, 8), (9, 9)], BROWN)
    disabled = _blank()
    _box(disabled, WHITE, GREY)
    _tick(disabled, GREY, None, 4, 7, 0.8)
    undone = _blank()
    _box(undone)
    done = _blank()
    _box(done)
    _tick(done, GREEN, None, 4, 7, 0.8)
    return [other, current, stopped, disabled, undone, done]


def task_status_acq():
    # The mark at the left of a task's status: 0/1 acknowledged, 2/3 given
    # to the executor and not yet acknowledged, 4/5 acknowledged (a task
    # no longer open); odd frames: the executor was named later (a small
    # blue arrow handing it over).
    frames = []
    for k in range(6):
        px = _blank()
        if k in (2, 3):
            _mark(px, [(2, y) for y in range(3, 9)] + [(3, y) for y in range(3, 9)] + [(2, 10), (3, 10), (2, 11), (3, 11)], ORANGE)
        else:
            tick = ["......#", ".....##", "#...##.", "##.##..", ".###...", "..#...."]
            _mark(px, [(x, 3 + y) for y, row in enumerate(tick) for x, ch in enumerate(row) if ch == "#"],
                  GREEN if k < 4 else GREY)
        if k % 2:
            _mark(px, [(1, 12), (2, 12), (3, 12), (4, 12), (3, 11), (3, 13)], BLUE)
        frames.append(px)
    return frames


def task_columns():
    # header pictures: 0 the priority column, 1 the status column
    prio = _blank()
    _shape(prio, _up_arrow, ORANGE)
    status = _blank()
    _pie(status, 7.5, 7.5, 6.5, 0.5, GREEN)
    return [prio, status]


def task_par_check():
    # a done item: 0 of an open task, 1 of a closed one
    done = _blank()
    _tick(done, GREEN)
    closed = _blank()
    _tick(closed, GREY)
    return [done, closed]


def _gear_badge(px, colour=GREY, cx=11.5, cy=11.5):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        ang = math.atan2(y - cy, x - cx)
        tooth = math.cos(4 * ang) > 0.3
        return d <= (4.3 if tooth else 3.3)
    _shape(px, inside, colour)
    _dots(px, [(11, 11), (12, 11), (11, 12), (12, 12)], DARK)


def task_persons():
    # 0 only among the customers (the one who orders: a person and the
    # order sheet), 1 only among the executors (a person and a gear),
    # 2 "choose myself" (a person and an arrow pointing at him)
    customer = _blank()
    _person(customer, 6.0, BLUE)
    _shape(customer, _rect(10, 8, 15, 15), WHITE)
    _dots(customer, [(12, 10), (13, 10), (12, 12), (13, 12)], BLUE)
    executor = _blank()
    _person(executor, 6.0, GREEN)
    _gear_badge(executor)
    me = _blank()
    _person(me, 5.5, ORANGE)
    _mark(me, [(11, 11), (12, 11), (13, 11), (14, 11), (15, 11), (12, 10), (12, 12), (13, 9), (13, 13)], RED)
    return [customer, executor, me]


# ---------------------------------------------------------------- phone
def _handset_shape(x, y, grow=0.0):
    # the handset of _handset: a thick arc, the ear and mouth pieces at its
    # ends; `grow` thickens it for a smaller copy
    dx, dy = x - 11.5, y - 11.5
    d = math.hypot(dx, dy)
    arc = 7.0 - grow <= d <= 10.2 + grow * 0.3 and dx <= 0.5 and dy <= 0.5
    rr = (2.4 + grow * 0.6) ** 2 + 1.5
    ear = (x - 3.0) ** 2 + (y - 11.5) ** 2 <= rr and y >= 9 - grow and x <= 5 + grow
    mouth = (x - 11.5) ** 2 + (y - 3.0) ** 2 <= rr and x >= 9 - grow and y <= 5 + grow
    return arc or ear or mouth


def _handset_at(px, colour, ox=0.0, oy=0.0, s=1.0, rim=DARK):
    """The handset scaled by s about the frame's centre (thicker the
    smaller it gets, so it keeps its outline) and moved by (ox, oy)."""
    grow = (1.0 / s - 1.0) * 5.0

    def inside(x, y):
        u, v = (x - 7.5 - ox) / s, (y - 7.5 - oy) / s
        return _handset_shape(u + 7.5, v + 7.5, grow)
    return _shape(px, inside, colour, rim)


def _hung_handset(px, colour, top=4):
    # the handset lying on its back (put down): an arch with the two
    # pieces at its feet
    def inside(x, y):
        d = math.hypot(x - 7.5, y - (top + 8.0))
        arch = 4.6 <= d <= 7.6 and y <= top + 6
        feet = (0 <= x <= 4 or 11 <= x <= 15) and top + 4 <= y <= top + 8
        return arch or feet
    _shape(px, inside, colour)


def _waves(px, colour, cx=8.0, cy=8.0, radii=(3.5, 6.0), lo=-80, hi=-10):
    # arcs at the upper right of (cx, cy): ringing or sound
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - cx, y - cy)
            ang = math.degrees(math.atan2(y - cy, x - cx))
            if lo <= ang <= hi and any(abs(d - r) <= 0.55 for r in radii):
                px[y][x] = colour


def _call_arrow(px, colour, outgoing):
    # a small diagonal arrow at the upper right: into the phone (down and
    # left) for an incoming call, out of it (up and right) for an outgoing one
    line = [(9 + k, 6 - k) for k in range(6)] + [(10 + k, 6 - k) for k in range(5)]
    if outgoing:
        head = [(12, 0), (13, 0), (14, 0), (14, 1), (14, 2), (13, 1)]
    else:
        head = [(9, 3), (9, 4), (9, 5), (10, 6), (11, 6), (12, 6), (10, 5)]
    _mark(px, line + head, colour)


def phone_tubes():
    # 0 answer, 1 ringing; the call list: 2 incoming never talked (missed),
    # 3 incoming talked, 4 outgoing talked, 5 outgoing never answered;
    # 6 reject (the handset put down)
    answer = _blank()
    _handset_at(answer, GREEN)
    ringing = _blank()
    _handset_at(ringing, ORANGE, -2.0, 2.0, 0.75)
    _waves(ringing, RED, 6.0, 10.0, (7.5, 10.0), -85, -5)
    frames = [answer, ringing]
    for colour, outgoing in ((RED, False), (GREEN, False), (GREEN, True), (RED, True)):
        px = _blank()
        _handset_at(px, BLUE, -3.0, 3.0, 0.65)
        _call_arrow(px, colour, outgoing)
        frames.append(px)
    reject = _blank()
    _hung_handset(reject, RED)
    frames.append(reject)
    return frames


def _asterisk(px, colour, cx=7.5, cy=7.5, r=5.5):
    pts = set()
    for a in (90, 30, -30):
        dx, dy = math.cos(math.radians(a)), -math.sin(math.radians(a))
        for k in range(-int(r * 4), int(r * 4) + 1):
            t = k / 4.0
            x, y = cx + dx * t, cy + dy * t
            for ox, oy in ((0, 0), (0.5, 0), (0, 0.5), (0.5, 0.5)):
                pts.add((int(math.floor(x + ox)), int(math.floor(y + oy))))
    _mark(px, pts, colour, None)


def _microphone(px, colour=GREY):
    _shape(px, lambda x, y: 5 <= x <= 10 and 1 <= y <= 10 and not (x in (5, 10) and y in (1, 10)), colour)
    for y in range(3, 9, 2):
        for x in (7, 8):
            px[y][x] = WHITE
    for y in range(8, 12):
        px[y][3] = px[y][12] = DARK
    for x in range(4, 12):
        px[12][x] = DARK
    for y in (13, 14):
        px[y][7] = px[y][8] = DARK
    for x in range(5, 11):
        px[15][x] = DARK


def phone_keypad():
    # 0 show / hide the keypad, 1 the phone's settings, 2 the "*" key,
    # 3 and 4 the number field's buttons (drop the list down, pick from
    # the directory; white for the blue number panel), 5 speaker, 6 microphone
    keys = _blank()
    for ky in (0, 5, 10):
        for kx in (1, 6, 11):
            _shape(keys, _rect(kx, ky + 1, kx + 3, ky + 4), WHITE)
    settings = _blank()
    _gear(settings, GREY, DARK)
    star = _blank()
    _asterisk(star, DARK)
    drop = _blank()
    _shape(drop, lambda x, y: 4 <= y <= 11 and abs(x - 7.5) <= (11.5 - y) * 0.9, WHITE)
    pick = _blank()
    _person(pick, 7.5, WHITE)
    speaker = _blank()
    _speaker(speaker)
    _waves(speaker, BLUE, 5.0, 7.5, (6.0, 8.5), -50, 50)
    mic = _blank()
    _microphone(mic)
    return [keys, settings, star, drop, pick, speaker, mic]


def _phone_type(kind, white=False):
    # by phone type: 0 other, 1 the network's own, 2 internal, 3 mobile,
    # 4 work, 5 home, 6 fax. `white` draws them for a coloured panel.
    px = _blank()
    W = lambda c: WHITE if white else c
    if kind == 0:
        _handset_at(px, W(GREY))
    elif kind == 1:
        # the handset and the globe of the network
        _handset_at(px, W(BLUE), -2.0, 2.0, 0.75)
        _shape(px, _round(11.5, 4.0, 4.0), LIGHTBLUE)
        _dots(px, [(10, 2), (11, 2), (10, 3), (12, 5), (13, 5), (13, 4), (10, 6)], GREEN)
    elif kind == 2:
        # a desk telephone: the base with its keys and the handset on top
        _shape(px, lambda x, y: 2 <= x <= 13 and 7 <= y <= 14 and abs(x - 7.5) <= 4.5 + (y - 7) * 0.2, W(GREY))
        for y in (9, 11):
            _dots(px, [(5, y), (7, y), (9, y)], DARK if not white else BLUE)
        _shape(px, lambda x, y: 1 <= x <= 14 and 2 <= y <= 5 and not (4 <= x <= 11 and y >= 4), W(GREY))
    elif kind == 3:
        _shape(px, _rect(4, 0, 11, 15), W(DARK) if not white else WHITE)
        _shape(px, _rect(5, 2, 10, 7), LIGHTBLUE, None)
        for y in (9, 11, 13):
            _dots(px, [(6, y), (9, y)], WHITE if not white else DARK)
    elif kind == 4:
        # a briefcase
        _shape(px, lambda x, y: _rect(5, 2, 10, 5)(x, y) and not _rect(7, 4, 8, 5)(x, y), DARK if not white else WHITE)
        _shape(px, _rect(1, 5, 14, 14), W(BROWN))
        for x in range(2, 14):
            px[9][x] = DARK if not white else BLUE
        _dots(px, [(7, 9), (8, 9), (7, 10), (8, 10)], YELLOW)
    elif kind == 5:
        # a house
        _shape(px, _rect(3, 7, 12, 15), W(YELLOW) if not white else WHITE)
        _shape(px, lambda x, y: 0 <= y <= 8 and abs(x - 7.5) <= y + 0.5 and y >= 1, RED if not white else WHITE)
        _shape(px, _rect(6, 10, 9, 15), BROWN if not white else BLUE)
    else:
        # a fax: the machine with a sheet coming out of it
        _shape(px, _rect(4, 0, 11, 7), WHITE)
        for y in (2, 4):
            for x in range(6, 10):
                px[y][x] = BLUE
        _shape(px, _rect(1, 6, 14, 14), W(GREY))
        for x in range(4, 12):
            px[8][x] = DARK
        _dots(px, [(4, 11), (6, 11), (8, 11), (10, 11), (12, 11)], DARK if not white else BLUE)
    return px


def phone_types():
    return [_phone_type(k) for k in range(7)]


def phone_types_w():
    return [_phone_type(k, True) for k in range(7)]


def voip_user_status():
    # 0 the user's phone is free, 1 his line is busy, 2 call (the message
    # window's button), 3 no phone reachable
    free = _blank()
    _handset_at(free, GREEN, 0, 0, 0.9)
    busy = _blank()
    _handset_at(busy, RED, -1.5, 1.5, 0.8)
    _badge(busy, RED, 11.5, 3.5, 3.6)
    _dots(busy, [(10, 3), (11, 3), (12, 3), (13, 3), (10, 4), (11, 4), (12, 4), (13, 4)], WHITE)
    call = _blank()
    _handset_at(call, BLUE, -2.0, 2.0, 0.75)
    _waves(call, BLUE, 6.0, 10.0, (7.5, 10.0), -85, -5)
    off = _blank()
    _handset_at(off, GREY, 0, 0, 0.9)
    return [free, busy, call, off]


def btn_sipphone():
    # 0 the phone button, 1 registering, 2 registered (online), 3 not online
    plain = _blank()
    _handset_at(plain, BLUE)
    reg = _blank()
    _handset_at(reg, BLUE, -1.5, 1.5, 0.8)
    _dots(reg, [(9, 1), (10, 1), (12, 1), (13, 1), (15, 1), (9, 2), (10, 2), (12, 2), (13, 2), (15, 2)], ORANGE)
    online = _blank()
    _handset_at(online, GREEN)
    offline = _blank()
    _handset_at(offline, GREY)
    _mark(offline, [(10 + k, 1 + k) for k in range(5)] + [(14 - k, 1 + k) for k in range(5)], RED, None)
    return [plain, reg, online, offline]


def btn_volume():
    # 0 volume low, 1 sound on, 2 the microphone, 3 speaker and microphone off
    low = _blank()
    _speaker(low)
    _waves(low, BLUE, 5.0, 7.5, (6.0,), -50, 50)
    on = _blank()
    _speaker(on)
    _waves(on, BLUE, 5.0, 7.5, (6.0, 8.5), -50, 50)
    mic = _blank()
    _microphone(mic)
    muted = _blank()
    _speaker(muted)
    for k in range(5):
        for x in (10 + k, min(11 + k, 15)):
            muted[5 + k][x] = muted[9 - k][x] = RED
    return [low, on, mic, muted]


# ---------------------------------------------------------------- the rest
def _floppy(px, body, rim=DARK):
    _shape(px, lambda x, y: 1 <= x <= 14 and 1 <= y <= 14 and not (x == 14 and y == 1), body, rim)
    _shape(px, _rect(4, 1, 11, 6), WHITE, rim)
    _dots(px, [(9, 2), (9, 3), (9, 4), (10, 2), (10, 3), (10, 4)], rim)
    _shape(px, _rect(3, 9, 12, 14), WHITE, rim)





def act_sound_file():
    # 0 play the sound, 1 choose the file, 2 save, 3 save (disabled)
    play = _blank()
    _speaker(play)
    _shape(play, lambda x, y: 10 <= x <= 15 and abs(y - 7.5) <= (15.5 - x) * 0.8, GREEN)
    choose = _blank()
    _folder(choose, True, YELLOW, ORANGE)
    save = _blank()
    _floppy(save, BLUE)
    off = _blank()
    _floppy(off, GREY, GREY)
    return [play, choose, save, off]


def btn_act_send_view_msg():
    # 0 send a message (an envelope going out), 1 the message history (an
    # envelope and a clock), 2 read a message (the envelope opened)
    send = _blank()
    _envelope(send, WHITE, DARK, 0, 6, 11, 15)
    _shape(send, lambda x, y: (4 <= x <= 9 and 3 <= y <= 5) or (9 <= x <= 15 and abs(y - 4) <= (15.5 - x) * 0.7 and y >= 0), GREEN)
    history = _blank()
    _envelope(history, WHITE, DARK, 0, 1, 11, 10)
    _clock_badge(history, WHITE, DARK)
    opened = _blank()
    _shape(opened, lambda x, y: 1 <= x <= 14 and 7 <= y <= 14, WHITE)
    _shape(opened, _rect(3, 1, 12, 9), WHITE)
    for y in (3, 5):
        for x in range(5, 11):
            opened[y][x] = BLUE
    _shape(opened, lambda x, y: 1 <= x <= 14 and 8 <= y <= 14 and abs(x - 7.5) >= (14 - y) * 1.1 - 0.5, YELLOW)
    return [send, history, opened]


def btn_add_phoneus():
    # create a phone contact: a handset and a plus
    px = _blank()
    _handset_at(px, BLUE, -1.5, -1.0, 0.8)
    _plus_badge(px)
    return [px]


def btn_arhiv():
    # the archive: a box with its lid and a label
    px = _blank()
    _shape(px, _rect(2, 6, 13, 14), YELLOW, BROWN)
    _shape(px, _rect(1, 2, 14, 6), ORANGE, BROWN)
    _shape(px, _rect(5, 8, 10, 10), WHITE, BROWN)
    return [px]


def _magnifier(px, cx=10.5, cy=10.0, r=3.2):
    for k in range(4):
        for d in (0, 1):
            x, y = int(cx + r * 0.7) + k + d, int(cy + r * 0.7) + k
            if x < 16 and y < 16:
                px[y][x] = BROWN
    _shape(px, _round(cx, cy, r), LIGHTBLUE)


def btn_check_usstatus():
    # ask for a user's status: his status disc under a magnifying glass
    px = _blank()
    _shape(px, _round(6.0, 6.0, 5.6), GREEN)
    _dots(px, [(3, 3), (4, 3), (3, 4)], LIGHTGREEN)
    _magnifier(px)
    return [px]


def _window(px, title=BLUE, x0=0, y0=1, x1=15, y1=14):
    _shape(px, _rect(x0, y0, x1, y1), WHITE)
    for y in (y0 + 1, y0 + 2):
        for x in range(x0 + 1, x1):
            px[y][x] = title


def btn_form_act():
    # the message window: 0 its actions (a window and a menu arrow), 1 the
    # conversations on tabs, 2 one conversation per window
    menu = _blank()
    _window(menu, BLUE, 0, 1, 12, 13)
    _shape(menu, lambda x, y: 10 <= y <= 14 and abs(x - 12.5) <= 14 - y, DARK, None)
    tabs = _blank()
    _window(tabs, BLUE, 0, 4, 15, 15)
    for x0, colour in ((1, WHITE), (6, LIGHTBLUE), (11, LIGHTBLUE)):
        _shape(tabs, _rect(x0, 1, x0 + 4, 5), colour)
    for x in range(2, 6):
        tabs[5][x] = WHITE
        tabs[6][x] = WHITE
    for y in (9, 12):
        for x in range(3, 13):
            tabs[y][x] = GREY
    plain = _blank()
    _window(plain)
    for y in (7, 10):
        for x in range(3, 13):
            plain[y][x] = GREY
    return [menu, tabs, plain]


def btn_group_choose():
    # 0 write to several people, 1 choose the people
    several = _blank()
    _person(several, 10.5, GREY, 0)
    _person(several, 5.5, BLUE, 2)
    choose = _blank()
    _person(choose, 5.5, BLUE)
    _mark(choose, _stroke([(9, 10), (11, 12), (15, 7)]), GREEN)
    return [several, choose]


def _building(px, colour, x0=2, x1=13, top=3):
    _shape(px, _rect(x0, top, x1, 15), colour)
    for y in range(top + 2, 13, 3):
        for x in range(x0 + 2, x1 - 1, 3):
            px[y][x] = px[y][x + 1] = LIGHTBLUE
    for y in (13, 14):
        px[y][7] = px[y][8] = BROWN


def _certificate(px, seal=RED):
    _shape(px, _rect(1, 2, 14, 12), WHITE, BROWN)
    for y in (4, 6, 8):
        for x in range(3, 10):
            px[y][x] = BLUE
    _shape(px, _round(11.5, 11.0, 2.6), seal)
    _dots(px, [(10, 14), (10, 15), (13, 14), (13, 15)], seal)


def _tag(px, colour=YELLOW):
    # a label lying across, its pointed end with the hole at the left
    def inside(x, y):
        return 3 <= y <= 12 and x <= 14 and x >= 1 + abs(y - 7.5) * 0.9
    _shape(px, inside, colour)
    _dots(px, [(4, 7), (4, 8)], DARK)
    for x in range(7, 13):
        px[6][x] = px[9][x] = BROWN


def _folders():
    # a directory folder, closed and opened
    closed = _blank()
    _folder(closed, False, YELLOW, ORANGE)
    opened = _blank()
    _folder(opened, True, YELLOW, ORANGE)
    return [closed, opened]


def catalog_basis():
    # 0 a folder of features, 1 the folder opened, 2 a feature (a label)
    feature = _blank()
    _tag(feature, LIGHTGREEN)
    return _folders() + [feature]


def catalog_emitents():
    # 0 a folder of issuers, 1 the folder opened, 2 an issuer, 3 a security
    # of his (a certificate with a seal), 4 an issuer no longer active
    issuer = _blank()
    _building(issuer, BROWN)
    paper = _blank()
    _certificate(paper)
    gone = _blank()
    _building(gone, GREY)
    return _folders() + [issuer, paper, gone]


def _globe(px):
    _shape(px, _round(7.5, 7.5, 7.0), LIGHTBLUE)
    land = [(4, 4), (5, 4), (6, 4), (4, 5), (5, 5), (3, 6), (4, 6), (5, 6), (5, 7), (9, 8), (10, 8), (9, 9),
            (10, 9), (11, 9), (10, 10), (11, 10), (10, 11), (8, 3), (9, 3), (10, 4), (4, 10), (5, 11)]
    _dots(px, land, GREEN)


def _coin(px):
    _shape(px, _round(7.5, 7.5, 6.5), YELLOW, BROWN)
    _glyph(px, [".#.", "###", "#..", "###", "..#", "###", ".#."], 6, 4, BROWN)


def _chart(px):
    for x0, h, colour in ((2, 5, BLUE), (6, 9, GREEN), (10, 12, RED)):
        _shape(px, _rect(x0, 14 - h, x0 + 3, 14), colour)
    for x in range(0, 16):
        px[15][x] = DARK


def _phone_book(px):
    # the phone book: a book and a handset before it
    _shape(px, _rect(0, 0, 10, 12), GREEN)
    for y in range(1, 12):
        px[y][9] = WHITE
    for x in range(2, 7):
        px[3][x] = px[4][x] = WHITE
    _handset_at(px, BLUE, 2.0, 2.0, 0.8)


def catalog_main():
    # by catalogue: 0 regions (a globe), 1 organisations (a building),
    # 2 users (a person), 3 currencies (a coin), 4 markets (a chart),
    # 5 task categories and note desktops (a folder with a label),
    # 6 templates (a dashed sheet), 7 forums (bubbles), 8 folders,
    # 9 phone contacts (a phone book), 10 departments (people),
    # 11 securities (a certificate), 12 keywords (a label)
    regions = _blank()
    _globe(regions)
    orgs = _blank()
    _building(orgs, BROWN)
    users = _blank()
    _person(users, 7.5, BLUE)
    money = _blank()
    _coin(money)
    markets = _blank()
    _chart(markets)
    category = _blank()
    _folder(category, False, ORANGE, BROWN)
    _shape(category, _rect(8, 9, 14, 15), WHITE)
    _dots(category, [(10, 12), (11, 12), (12, 12)], RED)
    templates = _blank()
    _page(templates, lines=LIGHTBLUE, dashed=True)
    forums = _blank()
    _forum(forums, LIGHTBLUE, WHITE)
    folders = _blank()
    _folder(folders, False, YELLOW, ORANGE)
    book = _blank()
    _phone_book(book)
    sections = _blank()
    _person(sections, 10.5, GREY, 0)
    _person(sections, 5.5, GREEN, 2)
    papers = _blank()
    _certificate(papers)
    keywords = _blank()
    _tag(keywords, YELLOW)
    return [regions, orgs, users, money, markets, category, templates, forums, folders, book,
            sections, papers, keywords]


def quote_copy():
    # 0 quote (quotation marks), 1 copy (two sheets), 2 paste (a clipboard)
    quote = _blank()
    for x0 in (2, 9):
        _shape(quote, lambda x, y, x0=x0: (x0 <= x <= x0 + 4 and 3 <= y <= 7) or (x0 + 2 <= x <= x0 + 4 and 7 <= y <= 10 and x - x0 >= y - 7), BLUE)
    copy = _blank()
    _shape(copy, _rect(1, 1, 9, 11), WHITE)
    _shape(copy, _rect(6, 4, 14, 14), WHITE)
    for y in (7, 9, 11):
        for x in range(8, 13):
            copy[y][x] = BLUE
    paste = _blank()
    _shape(paste, _rect(2, 2, 13, 15), BROWN)
    _shape(paste, _rect(4, 4, 11, 13), WHITE)
    _shape(paste, _rect(5, 0, 10, 3), GREY)
    for y in (7, 9, 11):
        for x in range(6, 10):
            paste[y][x] = BLUE
    return [quote, copy, paste]


def _padlock(px, colour, opened):
    # the shackle over the body; opened, it is lifted and swung to the right
    shackle = lambda x, y: 2.2 <= math.hypot(x - 7.5, y - 5.5) <= 4.3 and y <= 5.5
    legs = lambda x, y: 5.5 <= y <= 7 and (3 <= x <= 5 or 10 <= x <= 12)
    if opened:
        _shape(px, lambda x, y: shackle(x - 4, y + 1) or (4.5 <= y <= 7 and 10 <= x <= 12), GREY)
    else:
        _shape(px, lambda x, y: shackle(x, y) or legs(x, y), GREY)
    _shape(px, _rect(2, 7, 13, 15), colour)
    _dots(px, [(7, 10), (8, 10), (7, 11), (8, 11), (7, 12), (8, 12)], DARK)


def _shield(px, colour):
    _shape(px, lambda x, y: 1 <= y <= 14 and abs(x - 7.5) <= (6.5 if y <= 8 else 6.5 - (y - 8) * 1.05), colour)


def reg_right():
    # access: 0 closed (a locked padlock), 1 open (the padlock unlocked),
    # 2 granted (a shield with a tick)
    locked = _blank()
    _padlock(locked, ORANGE, False)
    unlocked = _blank()
    _padlock(unlocked, YELLOW, True)
    granted = _blank()
    _shield(granted, BLUE)
    _tick(granted, WHITE, None, 3, 7, 0.85)
    return [locked, unlocked, granted]


def vpnstatus():
    # the protected channel: 0 off, 1 connecting, 2 connected, 3 failed
    frames = []
    for k, colour in enumerate((GREY, YELLOW, GREEN, RED)):
        px = _blank()
        _shield(px, colour)
        if k == 1:
            _dots(px, [(4, 7), (7, 7), (10, 7), (4, 8), (7, 8), (10, 8)], DARK)
        elif k == 2:
            _tick(px, WHITE, None, 3, 7, 0.85)
        elif k == 3:
            _mark(px, [(5 + d, 4 + d) for d in range(6)] + [(10 - d, 4 + d) for d in range(6)], WHITE, None)
        else:
            _dots(px, [(6, 7), (7, 7), (8, 7), (9, 7), (6, 8), (7, 8), (8, 8), (9, 8)], WHITE)
        frames.append(px)
    return frames


DRAWN = {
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
    "TASK_STATUS": task_status_open,
    "TASK_STATUS_POSTPONED": task_status_postponed,
    "TASK_STATUS_CLOSED": task_status_closed,
    "TASK_PRIORITY": task_priority_open,
    "TASK_PRIORITY_POSTPONED": task_priority_postponed,
    "TASK_PRIORITY_CLOSED": task_priority_closed,
    "TASK_PRIORITY_LARGE": task_priority_large,
    "TASK_STATE_FILTER": task_state_filter,
    "TASK_STAGES": task_stages,
    "TASK_STATUS_ACQ": task_status_acq,
    "TASK_COLUMNS": task_columns,
    "TASK_PAR_CHECK": task_par_check,
    "TASK_PERSONS": task_persons,
    "PHONE_TUBES": phone_tubes,
    "PHONE_KEYPAD": phone_keypad,
    "PHONE_TYPES": phone_types,
    "PHONE_TYPES_W": phone_types_w,
    "VOIP_USER_STATUS": voip_user_status,
    "BTN_SIPPHONE": btn_sipphone,
    "BTN_VOLUME": btn_volume,
    "ACT_SOUND_FILE": act_sound_file,
    "BTN_ACT_SEND_VIEW_MSG": btn_act_send_view_msg,
    "BTN_ADD_PHONEUS": btn_add_phoneus,
    "BTN_ARHIV": btn_arhiv,
    "BTN_CHECK_USSTATUS": btn_check_usstatus,
    "BTN_FORM_ACT": btn_form_act,
    "BTN_GROUP_CHOOSE": btn_group_choose,
    "CATALOG_BASIS": catalog_basis,
    "CATALOG_EMITENTS": catalog_emitents,
    "CATALOG_MAIN": catalog_main,
    "QUOTE_COPY": quote_copy,
    "REG_RIGHT": reg_right,
    "VPNSTATUS": vpnstatus,
}


def drawn_strip(name, frames, size=16):
    pictures = DRAWN[name]()
    if len(pictures) != frames:
        raise SystemExit("%s: %d pictures drawn for %d frames" % (name, len(pictures), frames))
    rows = [[] for _ in range(size)]
    for f in pictures:
        if len(f) != size or any(len(row) != size for row in f):
            raise SystemExit("%s: a picture is not %d x %d" % (name, size, size))
        for y in range(size):
            rows[y] += f[y]
    return bmp4(rows)


def main():
    for name, frames, size in STRIPS:
        if name == "BTN_SMILE":
            continue  # the smiling face, written below
        if name not in DRAWN:
            raise SystemExit("%s: no drawing" % name)
        data = drawn_strip(name, frames, size)
        with open(os.path.join(HERE, name + ".bmp"), "wb") as fh:
            fh.write(data)
    with open(os.path.join(HERE, "SMILES.bmp"), "wb") as fh:
        fh.write(smiles_strip())
    # The smiley picker's button shows the smiling face.
    with open(os.path.join(HERE, "BTN_SMILE.bmp"), "wb") as fh:
        fh.write(bmp4(_smiley("smile")))


if __name__ == "__main__":
    main()
