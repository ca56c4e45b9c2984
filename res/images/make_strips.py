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


def main():
    for name, frames, size in STRIPS:
        data = strip(name, frames, size)
        with open(os.path.join(HERE, name + ".bmp"), "wb") as fh:
            fh.write(data)


if __name__ == "__main__":
    main()
