#!/usr/bin/env python3
"""Draws the program's hand pointers as 32 x 32, 16-colour cursor files.

Standard library only, so the committed cursors can be redrawn anywhere:

    python3 resources/cursors/draw_cursors.py resources/cursors

hand.cur is the subfolder box's own pointer, carried inside the program. HAND-M.CUR is the
optional pointer over the push buttons, shipped beside the executable; a user may replace it.
Both are a white pointing hand with a black outline, hot spot on the fingertip at (12, 5).
"""

import struct
import sys
from pathlib import Path

SIZE = 32
HOT_SPOT = (12, 5)

# 16-colour palette (the standard VGA colours); pixels use indices into it.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREY, WHITE = 0, 7, 15

# The hand's inside as rectangles (left, top, right, bottom; inclusive).
HAND = [
    (11, 5, 13, 18),   # index finger, pointing up
    (15, 13, 17, 18),  # middle finger
    (19, 14, 21, 18),  # ring finger
    (23, 15, 24, 18),  # little finger
    (7, 16, 9, 20),    # thumb
    (10, 19, 10, 21),  # thumb joins the palm
    (11, 17, 24, 25),  # palm
    (12, 26, 23, 26),  # heel of the hand
    (13, 28, 22, 29),  # cuff
]


def draw(cuff_colour):
    inside = [[False] * SIZE for _ in range(SIZE)]
    for left, top, right, bottom in HAND:
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                inside[y][x] = True
    pixels = [[None] * SIZE for _ in range(SIZE)]  # None: transparent
    for y in range(SIZE):
        for x in range(SIZE):
            if inside[y][x]:
                pixels[y][x] = cuff_colour if y >= 28 else WHITE
    # Outline: every outside pixel that touches the inside edge-on; the one-pixel gaps
    # between the fingers and above the cuff become the lines that separate them.
    for y in range(SIZE):
        for x in range(SIZE):
            if inside[y][x]:
                continue
            near = [(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))]
            if any(0 <= nx < SIZE and 0 <= ny < SIZE and inside[ny][nx] for nx, ny in near):
                pixels[y][x] = BLACK
    return pixels


def cursor_file(pixels):
    # Colour bitmap: 4 bits a pixel, rows bottom-up; then the 1-bit mask, 1 = transparent.
    colour = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):
        row = pixels[y]
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            colour.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(colour) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(colour) + bytes(mask)
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, HOT_SPOT[0], HOT_SPOT[1],
                        len(image), 6 + 16)
    return directory + entry + image


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    (out / "hand.cur").write_bytes(cursor_file(draw(WHITE)))
    (out / "HAND-M.CUR").write_bytes(cursor_file(draw(GREY)))


if __name__ == "__main__":
    main()
